// A private D-Bus session bus for a test: the real dbus-daemon, its address in the environment.
#pragma once

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace tolvane::testing_bus {

// A session bus for one test alone: dbus-daemon, forked, its address in the environment that
// this process (when it connects after this) and every child started from here use.
class PrivateBus {
public:
  PrivateBus() {
    FILE* out =
        ::popen("/usr/bin/dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    char line[512] = {};
    if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
      address_ = line;
      address_.erase(address_.find_last_not_of("\n") + 1);
      if (std::fgets(line, sizeof line, out) != nullptr) {
        pid_ = std::atoi(line);
      }
    }
    if (out != nullptr) {
      ::pclose(out);
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvane-tests-no-bus", 1);
  }
  bool up() const { return pid_ > 0 && !address_.empty(); }

private:
  std::string address_;
  pid_t pid_ = 0;
};

// A recording service of tests/fixtures/desktop_services.py on the bus; ready once constructed.
class RecordingService {
public:
  RecordingService(const std::string& record, const std::string& flag) {
    out_ = ::popen(("exec /usr/bin/python3 '" TOLVANE_FIXTURES_DIR "/desktop_services.py' '" +
                    record + "' " + flag)
                       .c_str(),
                   "r");
    char ready[64] = {};
    if (out_ != nullptr && std::fgets(ready, sizeof ready, out_) != nullptr &&
        std::string(ready).rfind("ready ", 0) == 0) {
      pid_ = std::atoi(ready + 6);
    }
  }
  RecordingService(const RecordingService&) = delete;
  RecordingService& operator=(const RecordingService&) = delete;
  ~RecordingService() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
    }
    if (out_ != nullptr) {
      ::pclose(out_);
    }
  }
  bool up() const { return pid_ > 0; }

private:
  FILE* out_ = nullptr;
  pid_t pid_ = 0;
};

} // namespace tolvane::testing_bus
