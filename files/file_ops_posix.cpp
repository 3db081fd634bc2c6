// POSIX: open/read/write on descriptors, fsync of the file and of its folder, rename(2), and
// kill(pid, 0) to tell whether the owner of a temporary file still runs.
#include "files/file_ops.h"
#include "files/file_ops_platform.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "os/unique_fd_posix.h"
#include "text/path_utf8.h"

namespace tolvane::files {

namespace {

// Reads errno, so it has to follow the failed call before anything else can change it.
[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

} // namespace

std::string_view system_line_end() {
  return "\n";
}

// The header only declares this type, so the constructor, the moves and the destructor are defined
// below it, where unique_ptr can see the whole type. A moved-from PlatformFile holds a null
// native_ and can just be destroyed or assigned to.
struct PlatformFile::Native {
  os::UniqueFd fd;
};

PlatformFile::PlatformFile(std::unique_ptr<Native> native) : native_(std::move(native)) {}
PlatformFile::PlatformFile(PlatformFile&& other) noexcept = default;
PlatformFile& PlatformFile::operator=(PlatformFile&& other) noexcept = default;
PlatformFile::~PlatformFile() = default;

PlatformFile PlatformFile::open_to_read(const std::string& path, const char* what) {
  // Opening a folder for reading succeeds on POSIX; it is the first read that fails, with EISDIR.
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    throw_errno(what);
  }
  return PlatformFile(std::make_unique<Native>(Native{std::move(fd)}));
}

std::optional<PlatformFile> PlatformFile::create_new(const std::string& path, const char* what) {
  // O_CREAT with O_EXCL tests the name and creates the file in one step, so two programs cannot
  // both get it. The umask narrows 0666 until take_permissions_of sets the old file's mode.
  os::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) {
      return std::nullopt;
    }
    throw_errno(what);
  }
  return PlatformFile(std::make_unique<Native>(Native{std::move(fd)}));
}

std::size_t PlatformFile::read_some(std::span<char> buffer, const char* what) {
  for (;;) {
    const ssize_t got = ::read(native_->fd.get(), buffer.data(), buffer.size());
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    // A signal that interrupts the read before any data arrives is no failure: the loop reads
    // again.
    if (errno != EINTR) {
      throw_errno(what);
    }
  }
}

void PlatformFile::write_all(std::string_view bytes, const char* what) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(native_->fd.get(), bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno(what);
    }
    // write may take fewer bytes than offered: if 4 of 10 are written, the loop goes on with the
    // remaining 6.
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void PlatformFile::take_permissions_of(const std::string& path, const char* what) {
  struct stat old {};
  // The mask drops the file type bits, so 0100644 becomes 0644. When stat finds no old file, or
  // something other than a regular file, the new file keeps the mode it was created with.
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
      ::fchmod(native_->fd.get(), old.st_mode & 07777) != 0) {
    throw_errno(what);
  }
}

void PlatformFile::flush_to_disk(const char* what) {
  // replace_file_contents needs this before the rename; otherwise a crash could leave the new name
  // on content that never reached the disk.
  if (::fsync(native_->fd.get()) != 0) {
    throw_errno(what);
  }
}

void PlatformFile::close(const char* what) {
  if (!native_->fd.close()) {
    throw_errno(what);
  }
}

void rename_over(const std::string& from, const std::string& to, const char* what) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw_errno(what);
  }
}

bool rename_to_new_name(const std::string& from, const std::string& to, const char* what) {
  // RENAME_NOREPLACE makes the test for a taken name and the rename one step, so no file that
  // appears in between is overwritten.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno == EEXIST) {
    return false;
  }
  // EINVAL means the file system does not support the flag, ENOSYS that the kernel lacks the call;
  // both go on to the hard link.
  if (errno != EINVAL && errno != ENOSYS) {
    throw_errno(what);
  }
  // A file system without the no-replace rename: a hard link claims the new name or fails.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) {
      return false;
    }
    throw_errno(what);
  }
  ::unlink(from.c_str());
  return true;
}

void remove_file_quietly(const std::string& path) {
  ::unlink(path.c_str());
}

void make_rename_durable(const std::string& path) {
  const std::filesystem::path folder = text::path_from_utf8(path).parent_path();
  // A path without a folder part has an empty parent, so "." is opened in its place.
  const os::UniqueFd fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) {
    ::fsync(fd.get());
  }
}

unsigned long long current_process_id() {
  return static_cast<unsigned long long>(::getpid());
}

bool process_has_ended(unsigned long long pid) {
  // A larger number would change when narrowed to pid_t: 4294967295 would become -1, which kill
  // takes as every process it may signal.
  if (pid > static_cast<unsigned long long>(INT_MAX)) {
    return false; // no process id of this system
  }
  // Signal 0 checks without sending anything. EPERM means the process exists but belongs to
  // someone else, so ESRCH alone counts as ended. An id since reused by another process also reads
  // as running, and its file stays.
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace tolvane::files
