// The part of the whole-file operations both platforms share; the system calls are behind
// file_ops_platform.h, in file_ops_posix.cpp and file_ops_win32.cpp.
#include "files/file_ops.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "files/file_ops_platform.h"
#include "text/path_utf8.h"

namespace tolvane::files {

namespace {

using text::path_from_utf8;
using text::utf8_from_path;

// Distinct within the process; the process id keeps two running programs apart.
std::atomic<unsigned long> next_temp_number{0};

std::string temporary_prefix(const std::string& file_name) {
  return file_name + ".tmp-";
}

// "<path>.tmp-<pid>-<n>", created new, so that two saves never share one.
std::pair<std::string, PlatformFile> create_temporary_beside(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    std::string temp = temporary_prefix(path) + std::to_string(current_process_id()) + "-" +
                       std::to_string(next_temp_number++);
    // Only a taken name is tried again; every other failure throws.
    if (auto file = PlatformFile::create_new(temp, "create temporary history file")) {
      return {std::move(temp), std::move(*file)};
    }
    if (attempt >= 100) {
      throw std::system_error(std::make_error_code(std::errc::file_exists),
                              "create temporary history file");
    }
  }
}

// Takes the file by value: when anything here fails, the file is closed by the time the caller's
// handler runs, and the handler can remove it (Windows removes no open file).
void write_and_close(PlatformFile file, const std::string& old_path, std::string_view bytes) {
  file.take_permissions_of(old_path, "set permissions of temporary history file");
  file.write_all(bytes, "write temporary history file");
  file.flush_to_disk("flush temporary history file");
  file.close("close temporary history file");
}

// The process id in "<pid>-<n>", or nothing when the rest of the name is not of that form.
std::optional<unsigned long long> owner_of_temporary(std::string_view rest) {
  unsigned long long pid = 0;
  const auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (err != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-' ||
      pid == 0) {
    return std::nullopt;
  }
  return pid;
}

// A save killed between creating its temporary file and the rename leaves the file behind. Once
// the process that made it is gone, nobody will finish it: sweep such files on the next save.
// Files of a program that still runs are left alone.
void remove_stale_temporaries(const std::string& path) {
  const std::filesystem::path target = path_from_utf8(path);
  const std::string prefix = temporary_prefix(utf8_from_path(target.filename()));
  std::error_code ec;
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = utf8_from_path(entry.path().filename());
    if (!name.starts_with(prefix)) {
      continue;
    }
    const auto pid = owner_of_temporary(std::string_view(name).substr(prefix.size()));
    if (pid && *pid != current_process_id() && process_has_ended(*pid)) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

} // namespace

std::string read_whole_file(const std::string& path) {
  PlatformFile file = PlatformFile::open_to_read(path, "open history file");
  std::string bytes;
  char buffer[65536];
  while (const std::size_t got = file.read_some(buffer, "read history file")) {
    bytes.append(buffer, got);
  }
  return bytes;
}

void replace_file_contents(const std::string& path, std::string_view bytes) {
  auto [temp, file] = create_temporary_beside(path);
  try {
    write_and_close(std::move(file), path, bytes);
    rename_over(temp, path, "replace history file");
  } catch (...) {
    remove_file_quietly(temp);
    throw;
  }
  make_rename_durable(path);
  remove_stale_temporaries(path);
}

std::string damaged_stamp(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const auto seconds = floor<std::chrono::seconds>(now);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss time(seconds - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

std::string move_aside(const std::string& path, std::chrono::system_clock::time_point now) {
  const std::string base = path + ".damaged-" + damaged_stamp(now);
  for (int n = 1;; ++n) {
    std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    if (rename_to_new_name(path, target, "move damaged file aside")) {
      return target;
    }
    if (n >= 1000) {
      throw std::system_error(std::make_error_code(std::errc::file_exists),
                              "move damaged file aside");
    }
  }
}

bool no_file_there(const std::system_error& e) {
  return e.code() == std::errc::no_such_file_or_directory || e.code() == std::errc::not_a_directory;
}

SetAside set_aside(const std::string& path, std::chrono::system_clock::time_point now) {
  try {
    return SetAside{move_aside(path, now), {}};
  } catch (const std::system_error& e) {
    return SetAside{{}, e.code().message()};
  }
}

} // namespace tolvane::files
