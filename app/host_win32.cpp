/*
 * Joins the native window to its page and decides when the window may close. The window's resize
 * and close events go to the page, while its place is remembered through the api. A close request
 * runs through may_close, and a refused one ends later in close_without_asking, called by the
 * page's quit or by the timer.
 */
#include "app/host_win32.h"

#include "bridge/api.h"

namespace tolvane::app {

HostWindow::HostWindow(Api& api, const WebView2Loader& loader, const HostOptions& options)
    : api_(api), close_fallback_(options.close_fallback),
      window_(Win32WindowOptions{options.icon_path, [this] { return may_close(); },
                                 [this](const RECT& client) { page_.resize(client); },
                                 [this] { page_.close(); }, api.window_place(),
                                 api.window_maximized(),
                                 [this](const preferences::Rect& place, bool maximized) {
                                   api_.remember_window_place(place, maximized);
                                 }}),
      page_(api, window_, loader, PageOptions{options.ui_path, options.user_data_folder, [this] {
                                                page_loaded_ = true;
                                              }}) {
  // The page said the user wants to quit: closed from the loop, outside the page call that asked.
  api_.set_close_action([this] { window_.post([this] { close_without_asking(); }); });
  api_.attach_page(page_.channel());
}

bool HostWindow::open() {
  if (window_.handle() == nullptr) {
    return false;
  }
  window_.show();
  return page_.start();
}

void HostWindow::close_without_asking() {
  // Set before close_now, so a close request answered from here on already carries the permission.
  may_close_ = true;
  window_.close_now();
}

bool HostWindow::may_close() {
  switch (bridge::answer_close_request(api_, may_close_, page_loaded_)) {
  case bridge::CloseStep::close_now:
    return true;
  case bridge::CloseStep::ask_user:
    return false;
  case bridge::CloseStep::wait_for_save:
    if (!fallback_armed_) {
      // Stays set for good, so repeated close requests share one timer and the wait counts from
      // the first.
      fallback_armed_ = true;
      window_.after(close_fallback_, [this] { close_without_asking(); });
    }
    return false;
  }
  return false;
}

} // namespace tolvane::app
