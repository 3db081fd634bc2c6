// The part of the child-process runner both platforms share: what is kept of a captured output,
// the time limit, and the line splitting of a streamed one. The system calls are behind
// ChildProcess (process_platform.h), in process_posix.cpp and process_win32.cpp.
#include "download/process.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "download/process_platform.h"

namespace tolvane::download {

namespace {

// Keeps the first head_bytes and the last tail_bytes of a decoded stream.
class Keeper {
public:
  Keeper(std::size_t head, std::size_t tail) : head_max_(head), tail_max_(tail) {}

  void feed(std::string_view bytes) {
    decoded_.clear();
    decoder_.decode(bytes, decoded_);
    take(decoded_);
  }
  void finish() { decoder_.finish(); }

  void take(std::string_view text) {
    if (!cut_) {
      const std::string_view fits = head_bytes(text, head_max_ - head_.size());
      head_.append(fits);
      cut_ = fits.size() < text.size();
    }
    tail_.append(text);
    // Trimmed in batches so that a long stream costs one copy per tail_max_ bytes at most.
    if (tail_.size() > 2 * tail_max_ + 64) {
      tail_.erase(0, tail_.size() - tail_bytes(tail_, tail_max_).size());
    }
  }

  std::string head() && { return std::move(head_); }
  bool cut() const { return cut_; }
  std::string tail() && {
    tail_.erase(0, tail_.size() - tail_bytes(tail_, tail_max_).size());
    return std::move(tail_);
  }

private:
  Utf8Decoder decoder_;
  std::string decoded_;
  std::string head_;
  std::string tail_;
  std::size_t head_max_;
  std::size_t tail_max_;
  bool cut_ = false;
};

using Clock = std::chrono::steady_clock;

// Rounded up, so that a wait never ends just before the deadline and spins; zero once it has
// passed.
std::chrono::milliseconds time_left(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return std::chrono::milliseconds::zero();
  }
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

// How often a run that can be stopped looks for the request while its child is quiet.
constexpr std::chrono::milliseconds stop_poll{100};

// Terminate, then kill after the grace, and reap; the group's last word is not waited for.
[[noreturn]] void stop_now(ChildProcess& child, const std::vector<std::string>& argv) {
  child.terminate_group();
  const auto deadline = Clock::now() + stop_grace;
  while (!child.wait_exit(time_left(deadline))) {
    if (time_left(deadline) == std::chrono::milliseconds::zero()) {
      break;
    }
  }
  // What the child started may outlive it in the group: killed as well.
  child.kill_group();
  child.wait();
  throw Cancelled(argv.front() + ": stopped");
}

// The wait for output: bounded when a stop may come, so that the request is seen.
std::chrono::milliseconds read_wait(const std::stop_token& stop, std::chrono::milliseconds left) {
  return stop.stop_possible() && left > stop_poll ? stop_poll : left;
}

// At most this many reads of what a stopped child had already written.
constexpr int reads_after_stop = 64;

// What the child wrote before a stop is still read, as far as it is there at once: a line already
// in the pipe may say that a step finished (a conversion whose source was just deleted).
void read_what_is_written(ChildProcess& child, std::string& buffer, Utf8Lines& lines,
                          const LineSink& on_line) {
  for (int i = 0; i < reads_after_stop && child.output_open(); ++i) {
    if (child.read_some(buffer, std::chrono::milliseconds::zero()).kind !=
        OutputRead::Kind::bytes) {
      return;
    }
    lines.feed(buffer, on_line);
  }
}

[[noreturn]] void give_up(ChildProcess& child, const std::vector<std::string>& argv) {
  child.kill_group();
  child.wait();
  throw TimeLimitExceeded(argv.front() + ": time limit exceeded");
}

} // namespace

CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const CaptureLimits& keep, std::stop_token stop) {
  const auto deadline = Clock::now() + limit;
  ChildProcess child(argv, ErrorStream::separate);
  Keeper keepers[2] = {Keeper(keep.head_bytes, keep.tail_bytes), Keeper(0, keep.tail_bytes)};

  std::string buffer;
  while (child.output_open()) {
    if (stop.stop_requested()) {
      stop_now(child, argv);
    }
    const auto left = time_left(deadline);
    if (left == left.zero()) {
      give_up(child, argv);
    }
    const OutputRead read = child.read_some(buffer, read_wait(stop, left));
    if (read.kind == OutputRead::Kind::bytes) {
      keepers[read.stream].feed(buffer);
    } else if (read.kind == OutputRead::Kind::end) {
      keepers[read.stream].finish();
    }
  }
  // The end of the output is not the end of the child: one that closed its output and goes on
  // must still end within the limit.
  std::optional<int> status;
  while (!(status = child.wait_exit(read_wait(stop, time_left(deadline))))) {
    if (stop.stop_requested()) {
      stop_now(child, argv);
    }
    if (time_left(deadline) == std::chrono::milliseconds::zero()) {
      give_up(child, argv);
    }
  }

  CapturedRun run;
  run.status = *status;
  run.out_cut = keepers[0].cut();
  run.out = std::move(keepers[0]).head();
  run.out_tail = std::move(keepers[0]).tail();
  run.err_tail = std::move(keepers[1]).tail();
  return run;
}

int run_streaming(const std::vector<std::string>& argv, const LineSink& on_line,
                  std::stop_token stop) {
  ChildProcess child(argv, ErrorStream::joined);
  Utf8Lines lines;
  std::string buffer;
  // The end of the download is the child's exit, not the end of its output: something it started
  // may hold the pipe open long after. So the exit is looked at between reads, and once it has
  // come, what is already in the pipe is read and the rest is not waited for.
  std::optional<int> status;
  while (child.output_open()) {
    if (stop.stop_requested()) {
      read_what_is_written(child, buffer, lines, on_line);
      stop_now(child, argv);
    }
    if (child.read_some(buffer, stop_poll).kind == OutputRead::Kind::bytes) {
      lines.feed(buffer, on_line);
    }
    if ((status = child.wait_exit(std::chrono::milliseconds::zero()))) {
      read_what_is_written(child, buffer, lines, on_line);
      break;
    }
  }
  lines.finish(on_line);
  while (!status && !(status = child.wait_exit(stop_poll))) {
    if (stop.stop_requested()) {
      stop_now(child, argv);
    }
  }
  return *status;
}

} // namespace tolvane::download
