// Win32: CreateProcessW with CREATE_NO_WINDOW, the command line quoted for the child's C runtime,
// a job object in place of the process group, and inheritance limited to the three standard
// handles. Our ends of the output pipes are read with overlapped I/O, so that one thread waits
// for both streams with a timeout, as poll() does on POSIX. Cross-built with mingw-w64 and tested
// under wine (scripts/test-windows).
#include "download/process_platform.h"

#include <atomic>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "download/command_line.h"
#include "download/process.h"
#include "os/unique_handle_win32.h"
#include "os/utf16_win32.h"
#include "os/windows_error_win32.h"

namespace tolvane::download {

namespace {

using os::UniqueHandle;

using os::widen;

[[noreturn]] void throw_last_error(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + os::windows_error_text(::GetLastError()));
}

// The reasons a start meets most often, in the words of the POSIX build, so that the message
// reads the same on every system (and in every system language); others in the system's words.
std::string_view common_start_reason(DWORD code) {
  switch (code) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_INVALID_DRIVE:
  case ERROR_BAD_NETPATH:
    return "No such file or directory";
  case ERROR_ACCESS_DENIED:
    return "Permission denied";
  case ERROR_BAD_EXE_FORMAT:
  case ERROR_EXE_MACHINE_TYPE_MISMATCH:
  case ERROR_INVALID_EXE_SIGNATURE:
    return "Exec format error";
  case ERROR_INVALID_NAME:
    return "Invalid argument";
  default:
    return {};
  }
}

[[noreturn]] void start_failed(const std::string& program, DWORD code) {
  const std::string_view common = common_start_reason(code);
  throw StartFailed(program + ": " +
                    (common.empty() ? os::windows_error_text(code, program) : std::string(common)));
}

struct Pipe {
  UniqueHandle read;
  UniqueHandle write;
};

// Distinct within the process; the process id keeps two running programs apart.
std::atomic<unsigned long> next_pipe_number{0};

// A named pipe, as only those can be read with overlapped I/O; the child gets an ordinary
// synchronous write end. The write end is made inheritable, but only the handle list of each
// CreateProcessW call decides what a child gets, so parallel workers do not hand each other their
// pipes.
Pipe make_pipe() {
  const std::wstring name = L"\\\\.\\pipe\\tolvane-" + std::to_wstring(::GetCurrentProcessId()) +
                            L"-" + std::to_wstring(next_pipe_number++);
  UniqueHandle read(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64 * 1024,
      0, nullptr));
  if (!read) {
    throw_last_error("CreateNamedPipeW");
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  UniqueHandle write(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &sa, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) {
    throw_last_error("CreateFileW (pipe)");
  }
  // The write end is open, so the pipe is connected already: ERROR_PIPE_CONNECTED is success.
  OVERLAPPED connect{};
  UniqueHandle connected(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  connect.hEvent = connected.get();
  if (!::ConnectNamedPipe(read.get(), &connect)) {
    const DWORD error = ::GetLastError();
    DWORD ignored = 0;
    if (error == ERROR_IO_PENDING) {
      ::GetOverlappedResult(read.get(), &connect, &ignored, TRUE);
    } else if (error != ERROR_PIPE_CONNECTED) {
      throw std::runtime_error("ConnectNamedPipe: " + os::windows_error_text(error));
    }
  }
  return Pipe{std::move(read), std::move(write)};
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

bool is_folder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The program by its own path, never searched for: a name without an extension means the .exe
// beside it (pip installs Scripts\yt-dlp.exe). Batch files are refused: CreateProcessW would run
// them through cmd.exe, which reads "%", "^", "&" and "|" in the arguments as its own. So is a
// folder, before the system is asked: its answer for one differs between versions.
std::wstring program_path(const std::string& program) {
  std::wstring path = widen(program);
  if (!has_extension(path) &&
      ::GetFileAttributesW((path + L".exe").c_str()) != INVALID_FILE_ATTRIBUTES) {
    path += L".exe";
  }
  if (ends_with_ci(path, L".bat") || ends_with_ci(path, L".cmd")) {
    throw StartFailed(program + ": 不能经由命令解释器启动 (.bat/.cmd)");
  }
  if (is_folder(path)) {
    start_failed(program, ERROR_ACCESS_DENIED);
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

struct Started {
  UniqueHandle process;
  UniqueHandle job; // empty when the system would not give the child one
};

// The one list of handles the child inherits, whatever else in this process is inheritable.
class InheritedHandles {
public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
      throw_last_error("InitializeProcThreadAttributeList");
    }
    initialized_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      throw_last_error("UpdateProcThreadAttribute");
    }
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (initialized_) {
      ::DeleteProcThreadAttributeList(list());
    }
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

private:
  std::vector<HANDLE> handles_; // read by the system until the list is deleted
  std::vector<char> storage_;
  bool initialized_ = false;
};

UniqueHandle open_null_input() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  UniqueHandle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_in) {
    throw_last_error("CreateFileW (NUL)");
  }
  return null_in;
}

// A job that kills everything in it when it is terminated, and when its last handle closes: this
// process holds the only one, so a Tolvane that is killed or crashes takes yt-dlp and its ffmpeg
// with it. Without one (a parent job that allows no nesting refuses) the child still runs, and
// kill_group stops it alone.
UniqueHandle put_in_job(HANDLE process) {
  UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job && (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                         sizeof limits) ||
              !::AssignProcessToJobObject(job.get(), process))) {
    job.reset();
  }
  return job;
}

Started spawn(const std::vector<std::string>& argv, HANDLE out, HANDLE err) {
  if (argv.empty() || argv.front().empty()) {
    start_failed("(no program)", ERROR_FILE_NOT_FOUND);
  }
  const std::wstring application = program_path(argv.front());
  const auto line = windows_command_line(argv);
  if (!line) {
    start_failed(argv.front(), ERROR_INVALID_NAME);
  }
  std::wstring command = widen(*line);

  const UniqueHandle null_in = open_null_input();
  std::vector<HANDLE> handles{null_in.get(), out};
  if (err != out) {
    handles.push_back(err);
  }
  InheritedHandles inherited(std::move(handles));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = inherited.list();

  // Suspended until it is in its job, so that nothing it starts can escape the job.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                      EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &startup.StartupInfo, &info)) {
    start_failed(argv.front(), ::GetLastError());
  }
  UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
  UniqueHandle job = put_in_job(process.get());
  ::ResumeThread(thread.get());
  return Started{std::move(process), std::move(job)};
}

DWORD wait_ms(std::chrono::milliseconds timeout) {
  if (timeout == wait_forever) {
    return INFINITE;
  }
  // INFINITE itself is one more than the longest wait.
  return timeout.count() >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(timeout.count());
}

// Our end of one output pipe, with at most one overlapped read in flight. It does not move: the
// system writes into overlapped_ and buffer_ until that read has ended.
class OutputPipe {
public:
  OutputPipe() = default;
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  ~OutputPipe() {
    if (in_flight_) {
      DWORD ignored = 0;
      ::CancelIoEx(pipe_.get(), &overlapped_);
      ::GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
    }
  }

  // Made before the child starts: nothing may fail once it runs.
  void open(UniqueHandle pipe) {
    UniqueHandle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done) {
      throw_last_error("CreateEventW");
    }
    pipe_ = std::move(pipe);
    done_ = std::move(done);
  }
  bool is_open() const { return static_cast<bool>(pipe_); }
  HANDLE done_event() const { return done_.get(); }

  // Starts the next read unless one is in flight (its end sets done_event); false when the
  // stream has ended.
  bool start_read() {
    if (in_flight_) {
      return true;
    }
    buffer_.resize(64 * 1024);
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = done_.get();
    // A read done at once sets the event as well; its result is taken in finish_read.
    if (::ReadFile(pipe_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr,
                   &overlapped_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      in_flight_ = true;
      return true;
    }
    // ERROR_BROKEN_PIPE: every write end is closed. Any other error ends the stream as well:
    // nothing more will come.
    pipe_.reset();
    return false;
  }

  // Takes the result of the read whose event is set.
  OutputRead::Kind finish_read(std::string& out) {
    in_flight_ = false;
    DWORD n = 0;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &n, FALSE)) {
      pipe_.reset();
      return OutputRead::Kind::end;
    }
    // A write of no bytes by the child is not the end of the stream.
    if (n == 0) {
      return OutputRead::Kind::nothing;
    }
    out.assign(buffer_.data(), n);
    return OutputRead::Kind::bytes;
  }

private:
  UniqueHandle pipe_;
  UniqueHandle done_;
  OVERLAPPED overlapped_{};
  std::string buffer_;
  bool in_flight_ = false;
};

} // namespace

struct ChildProcess::State {
  UniqueHandle process;
  UniqueHandle job;
  std::optional<int> status;
  OutputPipe streams[2];
  std::size_t first = 0; // the stream looked at first, turn about, so that neither waits long
};

ChildProcess::ChildProcess(const std::vector<std::string>& argv, ErrorStream error_stream)
    : state_(std::make_unique<State>()) {
  Pipe out = make_pipe();
  Pipe err = error_stream == ErrorStream::separate ? make_pipe() : Pipe{};
  state_->streams[0].open(std::move(out.read));
  if (err.read) {
    state_->streams[1].open(std::move(err.read));
  }
  Started started = spawn(argv, out.write.get(), err.write ? err.write.get() : out.write.get());
  state_->process = std::move(started.process);
  state_->job = std::move(started.job);
}

ChildProcess::~ChildProcess() {
  if (!state_->status) {
    kill_group();
    wait();
  }
}

bool ChildProcess::output_open() const {
  return state_->streams[0].is_open() || state_->streams[1].is_open();
}

OutputRead ChildProcess::read_some(std::string& buffer, std::chrono::milliseconds timeout) {
  State& s = *state_;
  HANDLE events[2];
  std::size_t owners[2] = {};
  DWORD count = 0;
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t i = (s.first + k) % 2;
    if (!s.streams[i].is_open()) {
      continue;
    }
    if (!s.streams[i].start_read()) {
      return {OutputRead::Kind::end, i};
    }
    owners[count] = i;
    events[count++] = s.streams[i].done_event();
  }
  const DWORD rc = ::WaitForMultipleObjects(count, events, FALSE, wait_ms(timeout));
  if (rc == WAIT_TIMEOUT) {
    return {};
  }
  if (rc >= WAIT_OBJECT_0 + count) {
    throw_last_error("WaitForMultipleObjects");
  }
  const std::size_t i = owners[rc - WAIT_OBJECT_0];
  s.first = i + 1;
  return {s.streams[i].finish_read(buffer), i};
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  State& s = *state_;
  if (!s.status && ::WaitForSingleObject(s.process.get(), wait_ms(timeout)) == WAIT_OBJECT_0) {
    DWORD code = 255;
    ::GetExitCodeProcess(s.process.get(), &code);
    s.status = static_cast<int>(code);
  }
  return s.status;
}

int ChildProcess::wait() {
  if (auto status = wait_exit(wait_forever)) {
    return *status;
  }
  // The wait itself failed: there is no status to be had, and waiting again would fail again.
  state_->status = 255;
  return 255;
}

// The child is named on its own as well, should it be in no job of its own.
void ChildProcess::kill_group() {
  if (state_->job) {
    ::TerminateJobObject(state_->job.get(), 1);
  }
  ::TerminateProcess(state_->process.get(), 1);
}

// A job has no polite request to end; yt-dlp's children are stopped at once.
void ChildProcess::terminate_group() {
  kill_group();
}

} // namespace tolvane::download
