#include <filesystem>

#include "config/program_paths.h"
#include "os/windows_win32.h"
#include "text/path_utf8.h"

namespace tolvane::config {

std::string program_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    // A length equal to the buffer's size means the path was cut, so the buffer doubles until the
    // returned length is smaller.
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return text::utf8_from_path(std::filesystem::path(buffer).parent_path());
}

} // namespace tolvane::config
