/*
 * Finds the folder of the running executable, derives the history and page files beside it, and
 * builds the settings from compiled-in values plus the history path.
 */
#include "app/paths.h"

#include <filesystem>
#include <system_error>

#include "text/paths.h"
#include "tolvane/settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tolvane::app {

std::string program_folder() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A truncated result returns the full buffer size, so only a smaller n is complete: a path of
    // 300 characters fills 260, then fits in 520. Failure returns 0 and ends with an empty folder.
    if (n < buffer.size()) {
      buffer.resize(n);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return text::utf8_from_path(std::filesystem::path(buffer).parent_path());
#else
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Without a readable link the working directory stands in for the program's folder.
  if (ec) {
    return text::utf8_from_path(std::filesystem::current_path(ec));
  }
  return text::utf8_from_path(exe.parent_path());
#endif
}

Paths derive_paths(const std::string& folder) {
  const std::filesystem::path base = text::path_from_utf8(folder);
  return Paths{folder, text::utf8_from_path(base / "history.json"),
               text::utf8_from_path(base / "ui.html")};
}

Settings build_settings(const Paths& paths) {
  Settings s;
  s.ytdlp = settings::YTDLP;
  s.default_out = settings::DEFAULT_OUT;
  s.site_host = settings::SITE_HOST;
  s.history_file = paths.history_file;
  return s;
}

} // namespace tolvane::app
