// The page in a WebView2 view inside the main window: the thin adapter between the engine and the
// rest of the host. It maps the page's folder to a host name of its own, puts the bootstrap
// script and the first frame's content in before the page's script, carries the page's calls to
// bridge::dispatch_message and their answers back, evaluates the host's batches, keeps the view
// on the page, and reloads it when its process fails.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/webview2_loader_win32.h"
#include "app/window_win32.h"
#include "bridge/page_batcher.h"

struct ICoreWebView2Controller;
struct ICoreWebView2;
struct ICoreWebView2Environment;

namespace tolvane {
class Api;
}

namespace tolvane::app {

struct PageOptions {
  std::string ui_path;          // the page file; its folder is what the view may show
  std::string user_data_folder; // WebView2's own profile (under %LOCALAPPDATA%)
  std::function<void()> loaded; // the page's navigation completed (its script has run)
};

class WebView2Page final : bridge::PageEvaluator {
public:
  WebView2Page(Api& api, Win32Window& window, const WebView2Loader& loader, PageOptions options);
  WebView2Page(const WebView2Page&) = delete;
  WebView2Page& operator=(const WebView2Page&) = delete;
  ~WebView2Page();

  // Starts creating the view; it appears once the engine is ready. False when the engine refused
  // at once (the runtime went missing since it was asked for).
  bool start();

  bridge::PageChannel& channel() { return batcher_; }
  // The window's client area changed.
  void resize(const RECT& client);
  // The window is going: nothing more reaches the page.
  void close();

private:
  void schedule_flush() override;
  void evaluate_in_page(std::string_view text) override;

  void environment_created(HRESULT result, ICoreWebView2Environment* environment);
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);
  void configure(ICoreWebView2* view);
  void watch(ICoreWebView2* view);
  void receive(const std::string& web_message_json);
  void process_failed(int kind);
  void release_view();

  Api& api_;
  Win32Window& window_;
  const WebView2Loader& loader_;
  PageOptions options_;
  std::string page_;
  bridge::PageBatcher batcher_;
  ICoreWebView2Environment* environment_ = nullptr;
  ICoreWebView2Controller* controller_ = nullptr;
  ICoreWebView2* view_ = nullptr;
};

} // namespace tolvane::app
