// What the child-process runner needs from the operating system, behind one small interface:
// start a child with its output in pipes, read some of that output with a timeout, kill the
// child's group, wait for its exit. process.cpp holds everything both platforms share (what is
// kept of the output, the time limit, the line splitting); process_posix.cpp and
// process_win32.cpp implement this. Private to download/.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::download {

// Standard error in a pipe of its own, or joined to standard output in one stream, in the order
// written.
enum class ErrorStream { separate, joined };

// What one read of the child's output brought.
struct OutputRead {
  enum class Kind {
    bytes,  // the buffer holds the next bytes of the stream
    end,    // the stream has ended: every write end of its pipe is closed
    nothing // the timeout passed first, or the wait was interrupted
  };
  Kind kind = Kind::nothing;
  std::size_t stream = 0; // 0: standard output (or the joined stream), 1: standard error
};

inline constexpr std::chrono::milliseconds wait_forever = std::chrono::milliseconds::max();

// One started child with the read ends of its output pipes. The child is reaped exactly once;
// one given up on (an exception on the way out) has its whole process group (on Windows, its
// job) killed first, so that nothing it started keeps running unwatched.
class ChildProcess {
public:
  // Starts argv[0] by its path, never searched for (see process.h for what the child gets).
  // Throws StartFailed.
  ChildProcess(const std::vector<std::string>& argv, ErrorStream error_stream);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Some stream has not ended yet.
  bool output_open() const;
  // Waits at most timeout (wait_forever: however long it takes) for the next bytes, or the end,
  // of any stream still open; output_open() must be true. A read error counts as the end.
  OutputRead read_some(std::string& buffer, std::chrono::milliseconds timeout);

  // Waits at most timeout (zero: only looks) for the child's exit; its status once it has
  // ended: the exit code, 128 + signal number when a signal ended it. May come back early
  // without a status.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // Waits for the exit however long it takes.
  int wait();
  // Kills the child and everything it started.
  void kill_group();
  // Asks the child and everything it started to end (SIGTERM to the group); where the system
  // has no such request (Windows jobs), kills them.
  void terminate_group();

private:
  struct State; // one per platform
  std::unique_ptr<State> state_;
};

} // namespace tolvane::download
