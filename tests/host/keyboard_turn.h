// One X display has one keyboard focus: tests that type into a window of their own (ctest runs
// several at once on the display) take turns, through a lock file named after the display.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace tolvane::testing_keyboard {

class KeyboardTurn {
public:
  explicit KeyboardTurn(std::chrono::milliseconds limit) {
    std::string display = std::getenv("DISPLAY") != nullptr ? std::getenv("DISPLAY") : "";
    std::replace_if(
        display.begin(), display.end(), [](char c) { return c == ':' || c == '/'; }, '-');
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tolvane-keyboard" + display + ".lock");
    // Close-on-exec: a spawned xdotool or program must not keep the lock after this turn.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (fd_ >= 0 && !held_) {
      held_ = ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
      if (held_ || std::chrono::steady_clock::now() > deadline) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  KeyboardTurn(const KeyboardTurn&) = delete;
  KeyboardTurn& operator=(const KeyboardTurn&) = delete;
  ~KeyboardTurn() {
    if (fd_ >= 0) {
      ::close(fd_); // ends the turn
    }
  }
  bool held() const { return held_; }

private:
  int fd_ = -1;
  bool held_ = false;
};

} // namespace tolvane::testing_keyboard
