// The main window: a GTK window holding the web view that shows the page, the page's way into the
// host (window.api), and the host's way into the page (the PageChannel).
#pragma once

#include <deque>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge/page_channel.h"

namespace tolvane {
class Api;
}

namespace tolvane::app {

struct WindowOptions {
  std::string ui_path;   // the page, loaded as a file:// URI
  std::string icon_path; // set as the window icon when something exists there
  void (*on_closed)() = nullptr; // called once the window is gone (main ends its loop there)
};

class MainWindow final : public bridge::PageChannel {
public:
  MainWindow(Api& api, const WindowOptions& options);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // From any thread. Calls are queued and evaluated in order on the main loop, many to one
  // evaluation, so that a flood of reports costs one round trip per batch instead of one per
  // report. Batches are bounded and only a few are in the page at once: a page stuck in one huge
  // evaluation (or behind a long queue of them) would not answer its user. After the window
  // closed, calls are dropped.
  void evaluate(std::string script) override;
  // Calls of page functions travel as one dispatcher call per batch,
  // __tolvaneCalls(['name',[args],...]), which the page compiles several times faster than as
  // many try-wrapped statements; each call still stands alone there.
  void evaluate_call(std::string call_text, std::size_t name_length) override;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool closed() const;

private:
  static gboolean flush_queue(gpointer self);
  static void on_batch_evaluated(GObject* view, GAsyncResult* result, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                   gpointer self);

  void handle_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void flush();

  Api& api_;
  std::string ui_uri_;
  void (*on_closed_)() = nullptr;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;

  // A batch of calls: either free scripts, each wrapped so that one failing call leaves the
  // others running, or function calls for the page's dispatcher (closed when sent).
  struct Batch {
    bool dispatched = false;
    std::string text;
    int calls = 0;
  };

  // The batch a call of this kind goes into, a new one when the last is full or of the other
  // kind. With mutex_ held.
  Batch& open_batch(bool dispatched, std::size_t size);
  void schedule_flush(); // with mutex_ held

  mutable std::mutex mutex_; // guards the four below
  std::deque<Batch> queue_;
  int in_flight_ = 0; // evaluations handed to the page whose answer has not come back
  bool flush_scheduled_ = false;
  bool closed_ = false;
};

} // namespace tolvane::app
