// Win32: CreateFileW/ReadFile/WriteFile on handles, FlushFileBuffers, MoveFileExW with
// write-through (tried again for a moment while another program holds the file), and the
// process's own handle to tell whether the owner of a temporary file still runs. Cross-built with
// mingw-w64 and tested under wine (scripts/test-windows).
#include "files/file_ops.h"
#include "files/file_ops_platform.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include "os/unique_handle_win32.h"
#include "os/windows_error_win32.h"
#include "text/path_utf8.h"

namespace tolvane::files {

namespace {

[[noreturn]] void throw_last_error(const char* what) {
  throw os::last_windows_error(what);
}

std::wstring wide_path(const std::string& path) {
  return text::path_from_utf8(path).wstring();
}

} // namespace

std::string_view system_line_end() {
  return "\r\n";
}

struct PlatformFile::Native {
  os::UniqueHandle handle;
};

PlatformFile::PlatformFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}
PlatformFile::PlatformFile(PlatformFile&& other) noexcept = default;
PlatformFile& PlatformFile::operator=(PlatformFile&& other) noexcept = default;
PlatformFile::~PlatformFile() = default;

PlatformFile PlatformFile::open_to_read(const std::string& path, const char* what) {
  os::UniqueHandle handle(::CreateFileW(wide_path(path).c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    throw_last_error(what);
  }
  return PlatformFile(std::make_unique<Native>(Native{std::move(handle)}));
}

std::optional<PlatformFile> PlatformFile::create_new(const std::string& path, const char* what) {
  os::UniqueHandle handle(::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    if (::GetLastError() == ERROR_FILE_EXISTS) {
      return std::nullopt;
    }
    throw_last_error(what);
  }
  return PlatformFile(std::make_unique<Native>(Native{std::move(handle)}));
}

std::size_t PlatformFile::read_some(std::span<char> buffer, const char* what) {
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 20));
  if (!::ReadFile(native_->handle.get(), buffer.data(), want, &got, nullptr)) {
    throw_last_error(what);
  }
  return got;
}

void PlatformFile::write_all(std::string_view bytes, const char* what) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD wrote = 0;
    if (!::WriteFile(native_->handle.get(), bytes.data(), chunk, &wrote, nullptr)) {
      throw_last_error(what);
    }
    bytes.remove_prefix(wrote);
  }
}

void PlatformFile::take_permissions_of(const std::string&, const char*) {}

void PlatformFile::flush_to_disk(const char* what) {
  if (!::FlushFileBuffers(native_->handle.get())) {
    throw_last_error(what);
  }
}

void PlatformFile::close(const char* what) {
  if (!native_->handle.close()) {
    throw_last_error(what);
  }
}

namespace {

// Another program holds the file without sharing its deletion (an editor, a virus scanner, a
// backup tool): the rename is refused for as long as it does, with one of these. A folder in the
// file's place gives the same refusal for good.
bool may_pass(DWORD error, const std::wstring& to) {
  const bool refused = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
                       error == ERROR_LOCK_VIOLATION;
  const DWORD attributes = ::GetFileAttributesW(to.c_str());
  return refused &&
         (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0);
}

// About a second in all: a scanner's look is over by then, and the page waits for the save.
constexpr DWORD rename_waits_ms[] = {10, 20, 40, 80, 160, 320, 400};

} // namespace

void rename_over(const std::string& from, const std::string& to, const char* what) {
  const std::wstring wide_from = wide_path(from);
  const std::wstring wide_to = wide_path(to);
  for (std::size_t attempt = 0;; ++attempt) {
    if (::MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return;
    }
    const DWORD error = ::GetLastError();
    if (attempt == std::size(rename_waits_ms) || !may_pass(error, wide_to)) {
      throw std::system_error(static_cast<int>(error), os::windows_category(), what);
    }
    ::Sleep(rename_waits_ms[attempt]);
  }
}

bool rename_to_new_name(const std::string& from, const std::string& to, const char* what) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (::MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
    return true;
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
    return false;
  }
  throw std::system_error(static_cast<int>(error), os::windows_category(), what);
}

void remove_file_quietly(const std::string& path) {
  ::DeleteFileW(wide_path(path).c_str());
}

// MOVEFILE_WRITE_THROUGH has made the rename durable already.
void make_rename_durable(const std::string&) {}

unsigned long long current_process_id() {
  return ::GetCurrentProcessId();
}

bool process_has_ended(unsigned long long pid) {
  if (pid > MAXDWORD) {
    return false; // no process id of this system
  }
  const os::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (!process) {
    // No such process. Any other failure (access denied) means one runs under that id.
    return ::GetLastError() == ERROR_INVALID_PARAMETER;
  }
  return ::WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0;
}

} // namespace tolvane::files
