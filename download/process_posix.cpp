// POSIX: fork and exec through a keeper that holds the child in a process group of its own and
// takes that group down when this program ends; pipes made close-on-exec, poll() over the output
// streams, and a pidfd (where the kernel has one) to wait for the keeper's exit with a timeout.
#include "download/process_platform.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "download/process.h"
#include "os/unique_fd_posix.h"

extern char** environ;

namespace tolvane::download {

namespace {

using os::UniqueFd;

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

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// Close-on-exec from the start: another worker spawning at the same moment must not hand our
// pipe ends to its child, or our reader would never see the end of the stream.
Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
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

// What yt-dlp's process does between fork and exec: only async-signal-safe calls, since other
// threads of this process may have held any lock at the fork. A failure is written to report as
// an errno value before the child ends.
[[noreturn]] void become_child(char* const* args, int out_fd, int err_fd, int report,
                               pid_t parent) {
  // yt-dlp dies with the keeper that started it; if the keeper is already gone, the signal would
  // never come.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) {
    ::_exit(127);
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (const int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1}) {
    ::sigaction(sig, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int error = 0;
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) {
    error = errno;
  } else {
    // Descriptors that others in this process opened without close-on-exec stay out as well;
    // the report pipe closes by itself at the exec.
    ::close_range(3, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    ::execve(args[0], args, environ);
    error = errno;
  }
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// What the keeper is sent: by the kernel when the thread that started it ends, and by this
// program to kill or to stop the download.
constexpr int parent_gone = SIGUSR1;
constexpr int kill_request = SIGUSR2;
constexpr int stop_request = SIGTERM;

struct ChildStart {
  char* const* args;
  int out_fd;
  int err_fd;
  int report;
  pid_t keeper;
};

// In a keeper, the stack yt-dlp's process runs on until its exec. Untouched in this program.
alignas(64) char child_stack[64 * 1024];

int start_child(void* data) {
  const ChildStart& s = *static_cast<const ChildStart*>(data);
  // A group of its own, so that a stop reaches what yt-dlp starts.
  ::setpgid(0, 0);
  become_child(s.args, s.out_fd, s.err_fd, s.report, s.keeper);
}

// The keeper stands between this program and yt-dlp, which heads a process group of its own.
// The kernel's parent-death signal reaches only a direct child, never what yt-dlp starts (ffmpeg
// merging, or downloading for it): when this program ends by any means, even SIGKILL, the keeper
// hears of it and kills yt-dlp's whole group. This program's stops and kills go through the
// keeper as well, so that it always lives to reap yt-dlp: it waits for yt-dlp and ends as yt-dlp
// ended, with its exit code or by its signal. It runs with this process's memory, so it too
// makes only async-signal-safe calls, and closes every descriptor once yt-dlp has its copies.
[[noreturn]] void keep_group(char* const* args, int out_fd, int err_fd, int report, pid_t parent) {
  // Every signal is blocked from before the fork: a parent_gone that comes at once waits for
  // yt-dlp's group to be there.
  ::prctl(PR_SET_PDEATHSIG, parent_gone);
  if (::getppid() != parent) {
    ::_exit(127);
  }
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "tolvane-keeper");
  // yt-dlp's end is waited for as a signal among the others: no handler runs in the keeper. An
  // ignored SIGCHLD (this program's, inherited) would reap yt-dlp unseen.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  ::sigaction(SIGCHLD, &defaults, nullptr);
  // yt-dlp's process borrows the keeper's memory until its exec, on a stack of its own (as
  // posix_spawn starts a child), so that the keeper's copy of this program's page tables is not
  // copied once more; and no handlers of this process's libraries run, as they would at a fork.
  ChildStart start{args, out_fd, err_fd, report, ::getpid()};
  const pid_t keeper = start.keeper;
  const pid_t child = ::clone(start_child, child_stack + sizeof child_stack,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  if (child < 0) {
    const int error = errno;
    while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  }
  ::setpgid(child, child);
  ::close_range(0, ~0U, 0);

  // Every signal stays blocked; those the keeper acts on are taken with sigwaitinfo. yt-dlp is
  // named on its own as well as its group, should it have left the group.
  sigset_t waited;
  sigemptyset(&waited);
  for (const int sig : {SIGCHLD, parent_gone, kill_request, stop_request}) {
    sigaddset(&waited, sig);
  }
  int wstatus = 0;
  for (;;) {
    const pid_t got = ::waitpid(child, &wstatus, WNOHANG);
    if (got == child) {
      break;
    }
    if (got < 0 && errno != EINTR) {
      ::_exit(255);
    }
    siginfo_t info;
    const int sig = ::sigwaitinfo(&waited, &info);
    if (sig == parent_gone || sig == kill_request) {
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
    } else if (sig == stop_request) {
      ::kill(-child, SIGTERM);
      ::kill(child, SIGTERM);
    }
  }
  if (WIFEXITED(wstatus)) {
    ::_exit(WEXITSTATUS(wstatus));
  }
  if (!WIFSIGNALED(wstatus)) {
    ::_exit(255);
  }
  // The same signal, by its default action, without a core of the keeper.
  const int sig = WTERMSIG(wstatus);
  const struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::sigaction(sig, &defaults, nullptr);
  ::kill(keeper, sig);
  sigset_t just_sig;
  sigemptyset(&just_sig);
  sigaddset(&just_sig, sig);
  ::sigprocmask(SIG_UNBLOCK, &just_sig, nullptr);
  ::_exit(128 + sig);
}

// fork and execve, not posix_spawn: the keeper must stand between this program and yt-dlp. The
// program is taken by its path, never searched for; an exec failure comes back through a
// close-on-exec pipe.
pid_t spawn(const std::vector<std::string>& argv, int out_fd, int err_fd) {
  if (argv.empty() || argv.front().empty()) {
    throw StartFailed("(no program): " + describe_errno(ENOENT));
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);
  Pipe report = make_pipe();

  // No handler of this process may run in the child before it has put the defaults back.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    keep_group(args.data(), out_fd, err_fd, report.write.get(), parent);
  }
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) {
    throw StartFailed(argv.front() + ": " + describe_errno(fork_error));
  }
  // Here as well as in the child: a stop asked for at once must find the group.
  ::setpgid(pid, pid);
  report.write.reset();
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report.read.get(), &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof error)) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    throw StartFailed(argv.front() + ": " + describe_errno(error));
  }
  return pid;
}

// Reads what is there (blocking until something is); false at the end of the stream. A read
// error counts as the end: nothing more will come.
bool read_chunk(int fd, std::string& buffer) {
  buffer.resize(64 * 1024);
  ssize_t n;
  do {
    n = ::read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n > 0;
}

int poll_timeout_ms(std::chrono::milliseconds timeout) {
  if (timeout == wait_forever) {
    return -1;
  }
  return timeout.count() > 60'000 ? 60'000 : static_cast<int>(timeout.count());
}

} // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  bool reaped = false;
  int status = 255;
  UniqueFd streams[2];
  // Streams the last poll() found readable, read before polling again.
  bool ready[2] = {false, false};
  // Becomes readable when the child ends; opened at the first wait with a timeout.
  UniqueFd exit_fd;
  bool exit_fd_tried = false;

  // The exit status when the child has already ended, without blocking.
  std::optional<int> poll_exit() {
    int wstatus = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &wstatus, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
      return std::nullopt;
    }
    reaped = true;
    status = got < 0 ? 255 : status_from_wait(wstatus);
    return status;
  }
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ErrorStream error_stream)
    : state_(std::make_unique<State>()) {
  Pipe out = make_pipe();
  Pipe err = error_stream == ErrorStream::separate ? make_pipe() : Pipe{};
  const int out_fd = out.write.get();
  state_->pid = spawn(argv, out_fd, err.write ? err.write.get() : out_fd);
  state_->streams[0] = std::move(out.read);
  state_->streams[1] = std::move(err.read);
}

ChildProcess::~ChildProcess() {
  if (!state_->reaped) {
    kill_group();
    wait();
  }
}

bool ChildProcess::output_open() const {
  return state_->streams[0] || state_->streams[1];
}

OutputRead ChildProcess::read_some(std::string& buffer, std::chrono::milliseconds timeout) {
  State& s = *state_;
  if (!s.ready[0] && !s.ready[1]) {
    pollfd fds[2];
    std::size_t owners[2] = {};
    nfds_t count = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      if (s.streams[i]) {
        owners[count] = i;
        fds[count++] = pollfd{s.streams[i].get(), POLLIN, 0};
      }
    }
    if (::poll(fds, count, poll_timeout_ms(timeout)) < 0) {
      if (errno == EINTR) {
        return {};
      }
      throw std::system_error(errno, std::generic_category(), "poll");
    }
    for (nfds_t k = 0; k < count; ++k) {
      s.ready[owners[k]] = fds[k].revents != 0;
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (!s.ready[i]) {
      continue;
    }
    s.ready[i] = false;
    if (read_chunk(s.streams[i].get(), buffer)) {
      return {OutputRead::Kind::bytes, i};
    }
    s.streams[i].reset();
    return {OutputRead::Kind::end, i};
  }
  return {};
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  State& s = *state_;
  if (s.reaped) {
    return s.status;
  }
  if (auto status = s.poll_exit(); status || timeout == timeout.zero()) {
    return status;
  }
  if (!s.exit_fd_tried) {
    s.exit_fd_tried = true;
    s.exit_fd.reset(open_pidfd(s.pid));
  }
  // Without a pidfd (old kernels) the exit is looked at every 50 ms: poll() skips a negative
  // descriptor and only sleeps.
  int ms = poll_timeout_ms(timeout);
  if (!s.exit_fd && (ms < 0 || ms > 50)) {
    ms = 50;
  }
  pollfd exit_fd{s.exit_fd.get(), POLLIN, 0};
  ::poll(&exit_fd, 1, ms);
  return s.poll_exit();
}

int ChildProcess::wait() {
  State& s = *state_;
  if (s.reaped) {
    return s.status;
  }
  int wstatus = 0;
  while (::waitpid(s.pid, &wstatus, 0) < 0) {
    if (errno != EINTR) {
      s.reaped = true;
      return s.status = 255;
    }
  }
  s.reaped = true;
  return s.status = status_from_wait(wstatus);
}

// The keeper passes both on to yt-dlp's group and ends once it has reaped yt-dlp. Until the
// keeper is reaped its pid is not another's.
void ChildProcess::kill_group() {
  if (!state_->reaped) {
    ::kill(state_->pid, kill_request);
  }
}

void ChildProcess::terminate_group() {
  if (!state_->reaped) {
    ::kill(state_->pid, stop_request);
  }
}

} // namespace tolvane::download
