// Tolvane on Windows: the one instance of the program (a second start brings the first window
// forward and ends), the WebView2 runtime asked for before anything else (without it a dialog
// says how to get it), then the window with the page and the thread's message loop.
#include <cstdio>
#include <exception>
#include <string>

#include <objbase.h>
#include <shlobj.h>

#include "app/desktop_win32.h"
#include "app/host_win32.h"
#include "app/webview2_loader_win32.h"
#include "app/window_win32.h"
#include "bridge/api.h"
#include "config/program_paths.h"
#include "config/settings.h"
#include "download/folders.h"
#include "history/history_file.h"
#include "os/utf16_win32.h"
#include "tolvane/build_settings.h"

namespace {

using namespace tolvane;

std::string known_folder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) {
    folder = os::narrow(path);
  }
  ::CoTaskMemFree(path);
  return folder;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The yt-dlp to run: yt-dlp.exe beside tolvane.exe (a portable folder that brings its own), then
// the one the build named, then the first yt-dlp.exe on PATH (winget's and pip's); the build's
// when none is there, so that the health line names the path it looked for.
std::string choose_ytdlp(const std::string& program_folder, const std::string& built) {
  const std::wstring beside = os::widen(program_folder) + L"\\yt-dlp.exe";
  if (is_file(beside)) {
    return os::narrow(beside);
  }
  const std::wstring named = os::widen(built);
  if (is_file(named) || is_file(named + L".exe")) {
    return built;
  }
  std::wstring found(MAX_PATH, L'\0');
  const DWORD n = ::SearchPathW(nullptr, L"yt-dlp.exe", nullptr, MAX_PATH, found.data(), nullptr);
  if (n > 0 && n < MAX_PATH) {
    found.resize(n);
    return os::narrow(found);
  }
  return built;
}

// Held for the life of the process: a second start finds it taken.
bool first_instance() {
  const std::wstring name = L"Local\\" + os::widen(config::app_id);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
  return mutex != nullptr && ::GetLastError() != ERROR_ALREADY_EXISTS;
}

void bring_first_instance_forward() {
  if (HWND first = ::FindWindowW(app::window_class_name, nullptr)) {
    app::Win32Window::bring_forward(first);
  }
}

// The runtime the loader finds, or (when the loader answers nothing) the one the registry names.
bool runtime_present(const app::WebView2Loader& loader) {
  return !loader.runtime_version().empty() || !app::registered_runtime_version().empty();
}

int run() {
  const std::string folder = config::program_folder();
  // %APPDATA% for the user's files of an installed program; beside the executable otherwise.
  const config::Paths paths = config::derive_paths(folder, known_folder(FOLDERID_RoamingAppData),
                                                   config::runs_installed(folder));
  if (!paths.carried_history.empty()) {
    try {
      history::carry_over_history_file(paths.carried_history, paths.history_file);
    } catch (const std::exception&) {
      // The page then shows the failing saves; the list beside the executable stays.
    }
  }

  static app::Win32Desktop desktop;
  static Api api(
      [&paths] {
        Settings s = config::compiled_settings(paths.history_file, paths.preferences_file);
        s.ytdlp = choose_ytdlp(paths.program_folder, s.ytdlp);
        s.home_folder = known_folder(FOLDERID_Profile);
        s.default_out = download::usable_default_folder(
            s.default_out, known_folder(FOLDERID_Desktop), s.home_folder);
        return s;
      }(),
      desktop);

  static app::WebView2Loader loader;
  static app::HostWindow host(
      api, loader,
      app::HostOptions{paths.ui, paths.icon.empty() ? settings::APP_ICON : paths.icon,
                       known_folder(FOLDERID_LocalAppData) + "\\Tolvane\\WebView2"});
  desktop.set_owner(host.window().handle());
  if (!host.open()) {
    host.window().close_now();
    app::show_missing_runtime_dialog(false);
    return 1;
  }
  const int status = app::Win32Window::run_message_loop();
  desktop.remove_notification_icon();
  return status;
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  if (!first_instance()) {
    bring_first_instance_forward();
    return 0;
  }
  {
    const app::WebView2Loader loader;
    if (!loader.loaded() || !runtime_present(loader)) {
      app::show_missing_runtime_dialog(!loader.loaded());
      return 2;
    }
  }
  // The web view and the shell's choosers need a single-threaded apartment on the UI thread.
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
    return 1;
  }
  const int status = run();
  // Download threads and their children may still run; end at once without running static
  // destructors under them, as on Linux.
  std::fflush(nullptr);
  ::ExitProcess(static_cast<UINT>(status));
}
