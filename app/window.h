// The main window: a GTK window holding the web view that shows the page, the page's way into the
// host (window.api, answered through bridge::dispatch_message), and the host's way into the page
// (a bridge::PageBatcher, for which the window evaluates the batches).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/page_batcher.h"
#include "preferences/window_place.h"

namespace tolvane {
class Api;
}

namespace tolvane::app {

// The page is this program's own interface: a few thousand lines of script, most of it run once.
// Without JavaScriptCore's compilers the window's processes hold ~8 MiB less and no memory that is
// both writable and executable; the page draws its first frame some 20-30 ms later for it.
// The engine reads its options from the environment, which WebKit's processes inherit: to be
// called before any thread starts; a value already there (someone debugging the page) is kept.
void prepare_page_engine();

// Whether GTK (whose settings WebKit follows) draws text with grey antialiasing: then the page
// asks for none of its own.
bool desktop_text_is_grey();

// From now on SIGTERM, SIGINT and SIGHUP call quit on the main loop instead of ending the process
// where it stands: a logout or a kill must not leave a download's child or its partial files.
void quit_on_signals(std::function<void()> quit);

struct WindowOptions {
  std::string ui_path;           // the page, loaded as a file:// URI
  std::string icon_path;         // set as the window icon when something exists there
  void (*on_closed)() = nullptr; // called once the window is gone (main ends its loop there)
};

class MainWindow final : bridge::PageEvaluator {
public:
  MainWindow(Api& api, const WindowOptions& options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // The way into the page, from any thread; calls after the window closed are dropped.
  bridge::PageChannel& channel() { return batcher_; }

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // Ends the program as 取消下载并退出 does (downloads stopped, their partial files removed, the
  // finished ones saved), without asking: what a signal to end asks for.
  void quit_without_asking();
  bool closed() const { return batcher_.closed(); }

private:
  void schedule_flush() override;
  void evaluate_in_page(std::string_view text) override;

  static gboolean flush_queue(gpointer self);
  static void on_batch_evaluated(GObject* view, GAsyncResult* result, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  // The size and position kept from the last run, fitted to the monitors there are now.
  void restore_place();
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  // The close handling (bridge/close_request.h): the page asks first, or saves first, and the
  // window closes once the page says so.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean close_now(gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);

  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);

  Api& api_;
  bridge::PageBatcher batcher_;
  std::string ui_uri_;
  void (*on_closed_)() = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool may_close_ = false;
  // The window's place as last configured, kept when it closes.
  std::optional<preferences::Rect> place_;
  // The page's script has run (its load finished): only then can a finish be on its way to the
  // history, and only then can the page answer closeWhenSaved.
  bool page_loaded_ = false;
  // Closes the window when the page has not asked to within bridge::close_fallback of a close
  // request; 0 while none waits.
  guint close_fallback_ = 0;
};

} // namespace tolvane::app
