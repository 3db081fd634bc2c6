// Child processes started straight from an argument vector: no shell and no search path, so every
// item reaches the child unchanged. Each child inherits the program's environment and working
// directory, reads standard input from the null device, sees no descriptor of ours beyond its
// three standard ones, and runs in a process group (on Windows, a job) of its own so that it can
// be stopped together with everything it started.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "download/utf8_lines.h"

namespace tolvane::download {

// The child could not be started. what() names the program and the reason:
// "/usr/bin/yt-dlp: No such file or directory".
class StartFailed : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The child outran its time limit; it and its process group have been killed and reaped.
class TimeLimitExceeded : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The run was stopped on request: its process group was asked to end, killed after a short
// grace, and reaped.
class Cancelled : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// How long a stopped child's group has to end after the polite signal before it is killed.
inline constexpr std::chrono::milliseconds stop_grace{2000};

// How much of a captured child's output is kept. An endless output must not grow memory without
// bound: standard output keeps its start (where a probe's answer is) and both streams keep their
// end (where an error message is).
struct CaptureLimits {
  std::size_t head_bytes = std::size_t{1} << 20;
  std::size_t tail_bytes = std::size_t{8} << 10;
};

struct CapturedRun {
  int status = 0;       // exit code; 128 + signal number when a signal ended the child
  std::string out;      // standard output as text, its first head_bytes when it was longer
  bool out_cut = false; // standard output was longer than out
  std::string out_tail; // the last tail_bytes of standard output as text
  std::string err_tail; // the last tail_bytes of standard error as text
};

// Runs the child with standard output and standard error captured apart, both decoded as text
// (see utf8_lines.h). Throws StartFailed, or TimeLimitExceeded when the child and its output
// have not both ended within limit.
// A stop requested through stop ends the child's process group (see Cancelled) and throws
// Cancelled.
CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const CaptureLimits& keep = {}, std::stop_token stop = {});

// Runs the child with standard error joined to standard output in one stream, in the order
// written, and hands each line to on_line as soon as it is complete. Ends with the child: when it
// has exited, what it wrote is read and its status returned (as in CapturedRun), even while
// something it started still holds the stream open; when the stream ends first, waits for the
// child however long it takes. Throws
// StartFailed. When on_line throws, the child's process group is killed before the exception
// goes on.
// A stop requested through stop ends the group the same way and throws Cancelled.
int run_streaming(const std::vector<std::string>& argv, const LineSink& on_line,
                  std::stop_token stop = {});

} // namespace tolvane::download
