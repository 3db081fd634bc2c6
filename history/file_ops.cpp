#include "history/file_ops.h"

#include "text/path_utf8.h"

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#else
#include <charconv>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvane::history {

namespace {

using text::path_from_utf8;

// Distinct within the process; the process id keeps two running programs apart.
std::atomic<unsigned long> next_temp_number{0};

#ifdef _WIN32

[[noreturn]] void throw_last_error(const char* what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

class Handle {
public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  bool close() {
    if (h_ == INVALID_HANDLE_VALUE)
      return true;
    const bool ok = CloseHandle(h_) != 0;
    h_ = INVALID_HANDLE_VALUE;
    return ok;
  }

private:
  HANDLE h_;
};

} // namespace

std::string read_whole_file(const std::string& path) {
  const std::wstring wide = path_from_utf8(path).wstring();
  Handle file(CreateFileW(wide.c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE)
    throw_last_error("open history file");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
      throw_last_error("read history file");
    if (got == 0)
      return bytes;
    bytes.append(buffer, got);
  }
}

void replace_file_contents(const std::string& path, std::string_view bytes) {
  const std::wstring target = path_from_utf8(path).wstring();
  std::wstring temp;
  HANDLE created = INVALID_HANDLE_VALUE;
  for (int attempt = 0; created == INVALID_HANDLE_VALUE; ++attempt) {
    temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(next_temp_number++);
    created = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (created == INVALID_HANDLE_VALUE && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100))
      throw_last_error("create temporary history file");
  }
  Handle file(created);
  try {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      DWORD wrote = 0;
      if (!WriteFile(file.get(), bytes.data() + done, chunk, &wrote, nullptr))
        throw_last_error("write temporary history file");
      done += wrote;
    }
    if (!FlushFileBuffers(file.get()))
      throw_last_error("flush temporary history file");
    if (!file.close())
      throw_last_error("close temporary history file");
    if (!MoveFileExW(temp.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      throw_last_error("replace history file");
  } catch (...) {
    file.close();
    DeleteFileW(temp.c_str());
    throw;
  }
}

#else // POSIX

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Descriptor {
public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { close(); }
  int get() const { return fd_; }
  bool close() {
    if (fd_ < 0)
      return true;
    const bool ok = ::close(fd_) == 0;
    fd_ = -1;
    return ok;
  }

private:
  int fd_;
};

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR)
        continue;
      throw_errno("write temporary history file");
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

// The new file takes the old one's permissions, as writing in place would have kept them.
void copy_permissions(const std::string& from, int to_fd) {
  struct stat old {};
  if (::stat(from.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(to_fd, old.st_mode & 07777) != 0)
    throw_errno("set permissions of temporary history file");
}

// Makes the rename itself durable. Not every file system can sync a folder; the new content is
// in place either way, so a failure here is not the save's failure.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// A save killed between creating its temporary file and the rename leaves the file behind. Once
// the process that made it is gone, nobody will finish it: sweep such files on the next save.
// Files of a program that still runs are left alone.
void remove_stale_temporaries(const std::string& path) {
  const std::filesystem::path target = path_from_utf8(path);
  const std::string prefix = target.filename().string() + ".tmp-";
  std::error_code ec;
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) {
      continue;
    }
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    long pid = 0;
    const auto [end, err] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (err != std::errc() || end == rest.data() || *end != '-' || pid <= 0 || pid == ::getpid()) {
      continue;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

} // namespace

std::string read_whole_file(const std::string& path) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0)
    throw_errno("open history file");
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      throw_errno("read history file");
    }
    if (got == 0)
      return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

void replace_file_contents(const std::string& path, std::string_view bytes) {
  std::string temp;
  int created = -1;
  for (int attempt = 0; created < 0; ++attempt) {
    temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(next_temp_number++);
    created = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (created < 0 && (errno != EEXIST || attempt >= 100))
      throw_errno("create temporary history file");
  }
  Descriptor file(created);
  try {
    copy_permissions(path, file.get());
    write_all(file.get(), bytes);
    if (::fsync(file.get()) != 0)
      throw_errno("flush temporary history file");
    if (!file.close())
      throw_errno("close temporary history file");
    if (::rename(temp.c_str(), path.c_str()) != 0)
      throw_errno("replace history file");
  } catch (...) {
    file.close();
    ::unlink(temp.c_str());
    throw;
  }
  sync_folder(path_from_utf8(path).parent_path());
  remove_stale_temporaries(path);
}

#endif

} // namespace tolvane::history
