#include "app/host_win32.h"

#include "bridge/api.h"

namespace tolvane::app {

HostWindow::HostWindow(Api& api, const WebView2Loader& loader, const HostOptions& options)
    : api_(api), window_(Win32WindowOptions{options.icon_path, [this] { return may_close(); },
                                            [this](const RECT& client) { page_.resize(client); },
                                            [this] { page_.close(); }}),
      page_(api, window_, loader, PageOptions{options.ui_path, options.user_data_folder}) {
  // The page said the user wants to quit: closed from the loop, outside the page call that asked.
  api_.set_close_action([this] {
    window_.post([this] {
      may_close_ = true;
      window_.close_now();
    });
  });
  api_.attach_page(page_.channel());
}

bool HostWindow::open() {
  if (window_.handle() == nullptr) {
    return false;
  }
  window_.show();
  return page_.start();
}

bool HostWindow::may_close() {
  const std::size_t active = api_.active_downloads();
  if (may_close_ || active == 0) {
    return true; // nothing to lose: close at once
  }
  api_._js(bridge::page::askQuit, {static_cast<long long>(active)});
  return false;
}

} // namespace tolvane::app
