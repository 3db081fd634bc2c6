#include "download/process.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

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

} // namespace

} // namespace tolvane::download

#ifdef _WIN32

// Win32: CreateProcessW with CREATE_NO_WINDOW, the command line quoted for the child's C runtime,
// a job object in place of the process group, and inheritance limited to the three standard
// handles. This branch is not built on the machines that test the program.
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include <windows.h>

#include "download/command_line.h"

namespace tolvane::download {

namespace {

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

std::string describe_error(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? narrow(std::wstring_view(buffer, n)) : "error " + std::to_string(code);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

class Handle {
public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset() {
    if (h_ != nullptr) {
      ::CloseHandle(h_);
      h_ = nullptr;
    }
  }

private:
  HANDLE h_ = nullptr;
};

struct Pipe {
  Handle read;
  Handle write;
};

// The write end is made inheritable, but only the handle list of each CreateProcessW call
// decides what a child gets, so parallel workers do not hand each other their pipes.
Pipe make_pipe() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!::CreatePipe(&read, &write, &sa, 0)) {
    throw std::runtime_error("CreatePipe: " + describe_error(::GetLastError()));
  }
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  return Pipe{Handle(read), Handle(write)};
}

bool ends_with_ci(std::wstring_view s, std::wstring_view suffix) {
  if (s.size() < suffix.size()) {
    return false;
  }
  return ::CompareStringOrdinal(s.data() + s.size() - suffix.size(),
                                static_cast<int>(suffix.size()), suffix.data(),
                                static_cast<int>(suffix.size()), TRUE) == CSTR_EQUAL;
}

bool has_extension(std::wstring_view path) {
  const auto name = path.find_last_of(L"\\/");
  const auto dot = path.rfind(L'.');
  return dot != std::wstring_view::npos && (name == std::wstring_view::npos || dot > name);
}

// The program by its own path, never searched for: a name without an extension means the .exe
// beside it (pip installs Scripts\yt-dlp.exe). Batch files are refused: CreateProcessW would run
// them through cmd.exe, which reads "%", "^", "&" and "|" in the arguments as its own.
std::wstring program_path(const std::string& program) {
  std::wstring path = widen(program);
  if (!has_extension(path) &&
      ::GetFileAttributesW((path + L".exe").c_str()) != INVALID_FILE_ATTRIBUTES) {
    path += L".exe";
  }
  if (ends_with_ci(path, L".bat") || ends_with_ci(path, L".cmd")) {
    throw StartFailed(program + ": 不能经由命令解释器启动 (.bat/.cmd)");
  }
  const DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    return path;
  }
  std::wstring full(n, L'\0');
  const DWORD written = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(written);
  return full;
}

class Child {
public:
  Child(Handle process, Handle job) : process_(std::move(process)), job_(std::move(job)) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (!waited_) {
      kill_group();
      wait();
    }
  }

  void kill_group() const { ::TerminateJobObject(job_.get(), 1); }

  // Waits at most timeout_ms (INFINITE for ever); the status once the child has ended.
  std::optional<int> wait(DWORD timeout_ms = INFINITE) {
    if (::WaitForSingleObject(process_.get(), timeout_ms) != WAIT_OBJECT_0) {
      return std::nullopt;
    }
    waited_ = true;
    DWORD code = 255;
    ::GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }

private:
  Handle process_;
  Handle job_;
  bool waited_ = false;
};

std::unique_ptr<Child> spawn(const std::vector<std::string>& argv, HANDLE out, HANDLE err) {
  if (argv.empty() || argv.front().empty()) {
    throw StartFailed("(no program): " + describe_error(ERROR_FILE_NOT_FOUND));
  }
  const std::wstring application = program_path(argv.front());
  const auto line = windows_command_line(argv);
  if (!line) {
    throw StartFailed(argv.front() + ": " + describe_error(ERROR_INVALID_NAME));
  }
  std::wstring command = widen(*line);

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                               OPEN_EXISTING, 0, nullptr));
  HANDLE inherited[3] = {null_in.get(), out, err};
  const std::size_t inherited_count = out == err ? 2 : 3;

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
    throw StartFailed(argv.front() + ": " + describe_error(::GetLastError()));
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;

  // Suspended until it is in its job, so that nothing it starts can escape the job.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  const BOOL started = ::CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        flags, nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD error = ::GetLastError();
  ::DeleteProcThreadAttributeList(attributes);
  if (!started) {
    throw StartFailed(argv.front() + ": " + describe_error(error));
  }
  Handle thread(info.hThread);
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    ::AssignProcessToJobObject(job.get(), info.hProcess);
  }
  ::ResumeThread(thread.get());
  return std::make_unique<Child>(Handle(info.hProcess), std::move(job));
}

// Reads what is there; false at the end of the stream.
bool read_some(HANDLE pipe, std::string& buffer) {
  buffer.resize(64 * 1024);
  DWORD n = 0;
  if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr) || n == 0) {
    buffer.clear();
    return false;
  }
  buffer.resize(n);
  return true;
}

DWORD ms_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) {
    return 0;
  }
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

} // namespace

CapturedRun run_captured(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                         const CaptureLimits& keep) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  auto child = spawn(argv, out.write.get(), err.write.get());
  out.write.reset();
  err.write.reset();

  // One reader per pipe; each keeper belongs to its reader until the reader is done.
  Keeper out_keep(keep.head_bytes, keep.tail_bytes);
  Keeper err_keep(0, keep.tail_bytes);
  const auto reader = [](HANDLE pipe, Keeper& keeper) {
    std::string buffer;
    while (read_some(pipe, buffer)) {
      keeper.feed(buffer);
    }
    keeper.finish();
  };
  auto out_done = std::async(std::launch::async, reader, out.read.get(), std::ref(out_keep));
  auto err_done = std::async(std::launch::async, reader, err.read.get(), std::ref(err_keep));

  std::optional<int> status = child->wait(ms_until(deadline));
  const bool in_time = status && out_done.wait_until(deadline) == std::future_status::ready &&
                       err_done.wait_until(deadline) == std::future_status::ready;
  if (!in_time) {
    // Ending the job closes every write end it held, so the readers finish too.
    child->kill_group();
    child->wait();
    out_done.wait();
    err_done.wait();
    throw TimeLimitExceeded(argv.front() + ": time limit exceeded");
  }

  CapturedRun run;
  run.status = *status;
  run.out_cut = out_keep.cut();
  run.out = std::move(out_keep).head();
  run.out_tail = std::move(out_keep).tail();
  run.err_tail = std::move(err_keep).tail();
  return run;
}

int run_streaming(const std::vector<std::string>& argv, const LineSink& on_line) {
  Pipe joined = make_pipe();
  auto child = spawn(argv, joined.write.get(), joined.write.get());
  joined.write.reset();

  Utf8Lines lines;
  std::string buffer;
  while (read_some(joined.read.get(), buffer)) {
    lines.feed(buffer, on_line);
  }
  lines.finish(on_line);
  joined.read.reset();
  return *child->wait();
}

} // namespace tolvane::download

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

// Reads what is there (blocking until something is); false at the end of the stream. A read
// error counts as the end: nothing more will come.
bool read_some(int fd, std::string& buffer) {
  buffer.resize(64 * 1024);
  ssize_t n;
  do {
    n = ::read(fd, buffer.data(), buffer.size());
  } while (n < 0 && errno == EINTR);
  buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return n > 0;
}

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
