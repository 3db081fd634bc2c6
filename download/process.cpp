#include "download/process.h"

#include <optional>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#error                                                                                             \
    "The Win32 runner is not written yet: CreateProcessW with CREATE_NO_WINDOW, the command line quoted by download/command_line.h, a job object in place of the process group, and no .bat/.cmd launcher."
#else

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tolvane::download {

namespace {

std::string describe_errno(int error) {
  return std::generic_category().message(error);
}

// Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// One descriptor, closed when it goes.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset(other.release());
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

// Close-on-exec from the start: another worker spawning at the same moment must not hand our
// pipe ends to its child, or our reader would never see the end of the stream.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

int status_from_wait(int wstatus) {
  if (WIFEXITED(wstatus)) {
    return WEXITSTATUS(wstatus);
  }
  if (WIFSIGNALED(wstatus)) {
    return 128 + WTERMSIG(wstatus);
  }
  return 255;
}

// A started child: reaped exactly once. When it is given up on (an exception on the way out),
// its whole process group is killed first so that nothing keeps running unwatched.
class Child {
public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!reaped_) {
      kill_group();
      wait();
    }
  }

  pid_t pid() const { return pid_; }
  // The group id is the child's pid; it stays taken until the child is reaped. The child is
  // named on its own as well, should it have left its group.
  void kill_group() const {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }

  int wait() {
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0) {
      if (errno != EINTR) {
        reaped_ = true;
        return 255;
      }
    }
    reaped_ = true;
    return status_from_wait(wstatus);
  }

  // The exit status when the child has already ended, without blocking.
  std::optional<int> poll_exit() {
    int wstatus = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &wstatus, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
      return std::nullopt;
    }
    reaped_ = true;
    return got < 0 ? 255 : status_from_wait(wstatus);
  }

private:
  pid_t pid_;
  bool reaped_ = false;
};

class SpawnPlan {
public:
  SpawnPlan() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attr_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
  ~SpawnPlan() {
    ::posix_spawnattr_destroy(&attr_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

// posix_spawn, not posix_spawnp: the program is taken by its path, never searched for, and an
// exec failure comes back as the return value.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  if (argv.empty() || argv.front().empty()) {
    throw StartFailed("(no program): " + describe_errno(ENOENT));
  }
  SpawnPlan plan;
  ::posix_spawn_file_actions_addopen(&plan.actions_, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&plan.actions_, out_fd, 1);
  ::posix_spawn_file_actions_adddup2(&plan.actions_, err_fd, 2);
  // Descriptors that others in this process opened without close-on-exec stay out as well.
  ::posix_spawn_file_actions_addclosefrom_np(&plan.actions_, 3);

  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD}) {
    sigaddset(&defaults, sig);
  }
  ::posix_spawnattr_setflags(&plan.attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                              POSIX_SPAWN_SETSIGDEF);
  ::posix_spawnattr_setpgroup(&plan.attr_, 0);
  ::posix_spawnattr_setsigmask(&plan.attr_, &none);
  ::posix_spawnattr_setsigdefault(&plan.attr_, &defaults);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  pid_t pid = 0;
  const int rc =
      ::posix_spawn(&pid, argv.front().c_str(), &plan.actions_, &plan.attr_, args.data(), environ);
  if (rc != 0) {
    throw StartFailed(argv.front() + ": " + describe_errno(rc));
  }
  return pid;
}

// Reads what is there; false at the end of the stream.
bool read_some(int fd, std::string& buffer) {
  buffer.resize(64 * 1024);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) {
      buffer.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      buffer.clear();
      return false;
    }
    if (errno != EINTR && errno != EAGAIN) {
      buffer.clear();
      return false;
    }
    if (errno == EAGAIN) {
      buffer.clear();
      return true;
    }
  }
}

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

int poll_timeout_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    return 0;
  }
  // Rounded up, so that a wait never ends just before the deadline and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

struct CapturedStream {
  Fd fd;
  Keeper keeper;
};

} // namespace

CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const CaptureLimits& keep) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  Child child(spawn(argv, out.write.get(), err.write.get()));
  out.write.reset();
  err.write.reset();

  // The exit is watched beside the output: a child that closes its output and goes on must
  // still end within the limit. Without a pidfd (old kernels) the exit is looked at every 50 ms
  // once the output has ended.
  const Fd exit_fd(open_pidfd(child.pid()));
  CapturedStream streams[2] = {{std::move(out.read), Keeper(keep.head_bytes, keep.tail_bytes)},
                               {std::move(err.read), Keeper(0, keep.tail_bytes)}};
  std::optional<int> status;
  std::string buffer;
  for (;;) {
    const bool output_open = streams[0].fd || streams[1].fd;
    if (!output_open && !status) {
      status = child.poll_exit();
    }
    if (!output_open && status) {
      break;
    }
    pollfd fds[3];
    CapturedStream* owners[3] = {};
    nfds_t count = 0;
    for (auto& stream : streams) {
      if (stream.fd) {
        owners[count] = &stream;
        fds[count++] = pollfd{stream.fd.get(), POLLIN, 0};
      }
    }
    if (exit_fd && !status) {
      fds[count++] = pollfd{exit_fd.get(), POLLIN, 0};
    }
    int timeout = poll_timeout_ms(deadline);
    if (timeout == 0) {
      child.kill_group();
      child.wait();
      throw TimeLimitExceeded(argv.front() + ": time limit exceeded");
    }
    if (!exit_fd && !output_open && timeout > 50) {
      timeout = 50;
    }
    if (::poll(fds, count, timeout) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      if (owners[i] == nullptr) {
        status = child.poll_exit();
      } else if (read_some(fds[i].fd, buffer)) {
        owners[i]->keeper.feed(buffer);
      } else {
        owners[i]->keeper.finish();
        owners[i]->fd.reset();
      }
    }
  }

  CapturedRun run;
  run.status = *status;
  run.out_cut = streams[0].keeper.cut();
  run.out = std::move(streams[0].keeper).head();
  run.out_tail = std::move(streams[0].keeper).tail();
  run.err_tail = std::move(streams[1].keeper).tail();
  return run;
}

int run_streaming(const std::vector<std::string>& argv, const LineSink& on_line) {
  Pipe joined = make_pipe();
  Child child(spawn(argv, joined.write.get(), joined.write.get()));
  joined.write.reset();

  Utf8Lines lines;
  std::string buffer;
  while (read_some(joined.read.get(), buffer)) {
    lines.feed(buffer, on_line);
  }
  lines.finish(on_line);
  joined.read.reset();
  return child.wait();
}

} // namespace tolvane::download

#endif
