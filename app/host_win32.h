// The Windows host's main window: the Win32 window with the page in WebView2, and the close
// protocol. With downloads running or waiting the page asks first, and the window closes once
// the page, after the user's answer, says so (as on Linux).
#pragma once

#include <string>

#include "app/webview2_loader_win32.h"
#include "app/webview2_win32.h"
#include "app/window_win32.h"

namespace tolvane {
class Api;
}

namespace tolvane::app {

struct HostOptions {
  std::string ui_path;
  std::string icon_path;
  std::string user_data_folder; // WebView2's profile
};

class HostWindow {
public:
  // Attaches the page to api and gives api its close action. The loader must be loaded.
  HostWindow(Api& api, const WebView2Loader& loader, const HostOptions& options);
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Shows the window and starts the view; false when there is no window or the engine refused.
  bool open();

  Win32Window& window() { return window_; }
  WebView2Page& page() { return page_; }

private:
  bool may_close();

  Api& api_;
  bool may_close_ = false;
  Win32Window window_;
  WebView2Page page_;
};

} // namespace tolvane::app
