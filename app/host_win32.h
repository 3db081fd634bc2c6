// The Windows host's main window: the Win32 window with the page in WebView2, and the close
// protocol of bridge/close_request.h (as on Linux): with downloads running or waiting the page
// asks first, with nothing running it saves first, and the window closes once the page says so.
#pragma once

#include <chrono>
#include <string>

#include "app/webview2_loader_win32.h"
#include "app/webview2_win32.h"
#include "app/window_win32.h"
#include "bridge/close_request.h"

namespace tolvane {
class Api;
}

namespace tolvane::app {

struct HostOptions {
  std::string ui_path;
  std::string icon_path;
  std::string user_data_folder; // WebView2's profile
  // How long a close waits for the page's last save (bridge/close_request.h); tests shorten it.
  std::chrono::milliseconds close_fallback = bridge::close_fallback;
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
  void close_without_asking();

  Api& api_;
  std::chrono::milliseconds close_fallback_;
  bool may_close_ = false;
  bool page_loaded_ = false;    // the page's navigation completed: its script runs
  bool fallback_armed_ = false; // a close waits for the page's last save
  Win32Window window_;
  WebView2Page page_;
};

} // namespace tolvane::app
