// Windows error codes as text: the system's own message, in the system's language, as UTF-8.
// MinGW's std::system_category() formats them in the ANSI code page (GBK bytes on a Chinese
// system, which the page would show as replacement characters) and keeps the message's line
// break; windows_category() is the category to throw Windows errors with instead.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

#include "os/utf16_win32.h"
#include "os/windows_win32.h"

namespace tolvane::os {

// The system's message for code without its line break, with every "%1" in it replaced by
// subject (messages such as ERROR_BAD_EXE_FORMAT's name the file they are about): formatted with
// FORMAT_MESSAGE_IGNORE_INSERTS, since a message may ask for more inserts than anyone could know.
inline std::string windows_error_text(DWORD code, std::string_view subject = "") {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? narrow(std::wstring_view(buffer, n)) : "error " + std::to_string(code);
  ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (!subject.empty()) {
    for (auto at = text.find("%1"); at != std::string::npos; at = text.find("%1", at)) {
      text.replace(at, 2, subject);
      at += subject.size();
    }
  }
  return text;
}

class WindowsCategory final : public std::error_category {
public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override {
    return windows_error_text(static_cast<DWORD>(code));
  }
  // The generic conditions (std::errc) of the system category's mapping, so that comparisons
  // such as code == std::errc::no_such_file_or_directory still hold.
  std::error_condition default_error_condition(int code) const noexcept override {
    return std::system_category().default_error_condition(code);
  }
};

inline const std::error_category& windows_category() {
  static const WindowsCategory category;
  return category;
}

// The calling thread's last error, as thrown by the core's Windows files.
inline std::system_error last_windows_error(const char* what) {
  return std::system_error(static_cast<int>(::GetLastError()), windows_category(), what);
}

} // namespace tolvane::os
