// A Windows kernel handle with one owner, closed when the owner goes: the handle type of every
// Windows file of the core. Windows has two values for "no handle" (CreateFileW fails with
// INVALID_HANDLE_VALUE, most other calls with NULL); both become an empty UniqueHandle.
#pragma once

#include <utility>

#include "os/windows_win32.h"

namespace tolvane::os {

class UniqueHandle {
public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle)
      : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { close(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // Hands the handle over to the caller, who closes it.
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    close();
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }
  // Closes now, for a caller that must know whether closing worked (then GetLastError says why).
  // The handle is gone either way.
  bool close() {
    if (handle_ == nullptr) {
      return true;
    }
    return ::CloseHandle(std::exchange(handle_, nullptr)) != 0;
  }

private:
  HANDLE handle_ = nullptr;
};

} // namespace tolvane::os
