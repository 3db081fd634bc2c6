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
        s.home_folder = known_folder(FOLDERID_Profile);
        s.default_out = download::usable_default_folder(
            s.default_out, known_folder(FOLDERID_Desktop), s.home_folder);
        const wchar_t* path = _wgetenv(L"PATH");
        YtdlpSearch& search = s.ytdlp_search;
        search.automatic = true;
        search.program_folder = paths.program_folder;
        search.home = s.home_folder;
        search.data_folder = paths.data_folder;
        search.search_path = path ? os::narrow(path) : "";
        search.local_app_data = known_folder(FOLDERID_LocalAppData);
        search.app_data = known_folder(FOLDERID_RoamingAppData);
        return s;
      }(),
      desktop);
  // In parallel with the window's and the web view's start: the page's first frame needs only
  // the top of the history.
  api.read_history_ahead();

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
