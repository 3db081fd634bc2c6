// A POSIX file descriptor with one owner, closed when the owner goes: the descriptor type of every
// POSIX file of the core.
#pragma once

#include <unistd.h>

#include <utility>

namespace tolvane::os {

class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { close(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    close();
    fd_ = fd < 0 ? -1 : fd;
  }
  // Closes now, for a caller that must know whether closing worked (a file being written: close
  // can report the write that failed). The descriptor is gone either way.
  bool close() {
    if (fd_ < 0) {
      return true;
    }
    return ::close(std::exchange(fd_, -1)) == 0;
  }

private:
  int fd_ = -1;
};

} // namespace tolvane::os
