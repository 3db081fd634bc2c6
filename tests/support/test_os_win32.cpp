#include "support/test_os.h"

#include "support/advice_texts.h"

#include <system_error>

#include "os/utf16_win32.h"
#include "os/windows_win32.h"

namespace tolvane::testing_support {

std::string executable_suffix() {
  return ".exe";
}

unsigned long long own_process_id() {
  return ::GetCurrentProcessId();
}

bool process_gone(unsigned long long pid) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) {
    return ::GetLastError() == ERROR_INVALID_PARAMETER; // no process has that id
  }
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// The process's own environment block, which CreateProcessW hands on (the C runtime's copy
// behind getenv is another one).
void set_environment(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableW(os::widen(name).c_str(), os::widen(value).c_str());
}

// An inheritable handle: only the runner's list of handles for the child keeps it out.
InheritableFile::InheritableFile(const std::filesystem::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE handle =
      ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                            "CreateFileW");
  }
  number_ = reinterpret_cast<ULONG_PTR>(handle);
}

InheritableFile::~InheritableFile() {
  ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(number_)));
}

const AdviceTexts& advice_texts() {
  static const AdviceTexts texts{
      "winget install yt-dlp.yt-dlp，或 py -m pip install -U yt-dlp；Tolvane 会自动找到它，"
      "或在「yt-dlp 程序」中选择一个",
      "winget upgrade yt-dlp.yt-dlp，或 py -m pip install -U yt-dlp",
      "winget install yt-dlp.FFmpeg",
      "安装 yt-dlp（winget install yt-dlp.yt-dlp，或 py -m pip install -U yt-dlp），Tolvane "
      "会自动找到它，"
      "然后重试"};
  return texts;
}

} // namespace tolvane::testing_support
