// Win32: the standard handles written with WriteFile (no C runtime text mode between), the
// arguments as the C runtime's wide entry point split them, CreateProcessW for the grandchild,
// and the job the runner put this child in.
#include "tests/child/child_os.h"

#include <stdexcept>
#include <vector>

#include "os/unique_handle_win32.h"
#include "os/utf16_win32.h"
#include "os/windows_win32.h"

namespace tolvane::test_child {

namespace {

using os::narrow;
using os::widen;

std::wstring module_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION ia{};
  BY_HANDLE_FILE_INFORMATION ib{};
  return ::GetFileInformationByHandle(a, &ia) && ::GetFileInformationByHandle(b, &ib) &&
         ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
         ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

} // namespace

void write_stream(Stream stream, std::string_view bytes) {
  const HANDLE handle =
      ::GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!bytes.empty()) {
    DWORD wrote = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) ||
        wrote == 0) {
      return;
    }
    bytes.remove_prefix(wrote);
  }
}

void close_output() {
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    ::CloseHandle(::GetStdHandle(which));
    ::SetStdHandle(which, nullptr);
  }
}

std::string read_input() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  std::string all;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    all.append(buffer, got);
  }
  return all;
}

unsigned long long own_process_id() {
  return ::GetCurrentProcessId();
}

std::optional<std::string> environment(const std::string& name) {
  const std::wstring wide_name = widen(name);
  const DWORD n = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (n == 0) {
    return std::nullopt;
  }
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(wide_name.c_str(), value.data(), n));
  return narrow(value);
}

// The grandchild is in the runner's job as well: a child started in a job stays in it.
unsigned long long start_sleeping_grandchild(const std::string&) {
  const std::wstring self = module_path();
  std::wstring command = L"\"" + self + L"\" sleep 60000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
    throw std::runtime_error("test child: cannot start the grandchild");
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return info.dwProcessId;
}

// The job's own list of processes where the system gives it (a null handle names this process's
// job); else, when the parent is in no job at all, this job cannot be the parent's.
std::string isolation(unsigned long long parent_pid) {
  BOOL in_job = FALSE;
  if (!::IsProcessInJob(::GetCurrentProcess(), nullptr, &in_job) || !in_job) {
    return "in no job";
  }
  std::vector<char> storage(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 1024 * sizeof(ULONG_PTR));
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(storage.data());
  if (::QueryInformationJobObject(nullptr, JobObjectBasicProcessIdList, list,
                                  static_cast<DWORD>(storage.size()), nullptr)) {
    for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
      if (list->ProcessIdList[i] == parent_pid) {
        return "in the job of its parent";
      }
    }
    return "alone";
  }
  const os::UniqueHandle parent(
      ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(parent_pid)));
  BOOL parent_in_job = TRUE;
  if (parent && ::IsProcessInJob(parent.get(), nullptr, &parent_in_job) && !parent_in_job) {
    return "alone";
  }
  return "in a job it cannot tell from its parent's";
}

std::string holds(unsigned long long number, const std::string& path) {
  const os::UniqueHandle named(::CreateFileW(widen(path).c_str(), 0,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
  const auto handle = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(number));
  DWORD flags = 0;
  if (named && ::GetHandleInformation(handle, &flags) && same_file(handle, named.get())) {
    return "holds";
  }
  return "does not hold";
}

bool run_platform_step(std::string_view, const std::vector<std::string>&, std::size_t&) {
  return false;
}

std::string_view path_separators() {
  return "\\/";
}

} // namespace tolvane::test_child

// The wide entry point: the C runtime splits the command line into UTF-16 arguments, as it does
// for yt-dlp's Python.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(tolvane::os::narrow(argv[i]));
  }
  return tolvane::test_child::program_main(args);
}
