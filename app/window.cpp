#include "app/window.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "bridge/api.h"
#include "bridge/dispatch.h"

namespace tolvane::app {

namespace {

constexpr int default_width = 820;
constexpr int default_height = 680;
constexpr int min_width = 700;
constexpr int min_height = 560;
constexpr const char* background = "#F0F2F8";
constexpr const char* handler_name = "tolvane";

// Script calls per evaluation, and how many evaluations may wait in the page at once. The page
// compiles a call in a few microseconds, so a thousand of them keep it a few milliseconds; larger
// batches save little per call and keep the page from its user for longer. Two in the page keep it
// busy while the next one is on its way, and a page call waits behind at most those two.
constexpr int max_batch_calls = 1000;
constexpr std::size_t max_batch_bytes = 256 * 1024;
constexpr int max_in_flight = 2;

constexpr const char* dispatch_open = "window.__tolvaneCalls([\n";
constexpr const char* dispatch_close = "]);";

// fn(...) with fn a plain name, as write_call writes every call; anything else goes as a script.
bool is_plain_call(std::string_view text, std::size_t name_length) {
  if (name_length == 0 || text.size() < name_length + 2 || text[name_length] != '(' ||
      text.back() != ')') {
    return false;
  }
  for (const char c : text.substr(0, name_length)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '$';
    if (!plain) {
      return false;
    }
  }
  return true;
}

// Defines window.api before the page's own script runs. Each operation posts {op, args} to the
// host and returns the Promise of its reply (JSON text, parsed here); a host error becomes an
// Error with its message.
constexpr const char* bootstrap_script = R"js(
(() => {
  const handler = window.webkit.messageHandlers.tolvane;
  const call = (op, args) =>
    handler.postMessage({ op, args }).then((json) => JSON.parse(json), (e) => {
      throw new Error(typeof e === 'string' ? e : (e && e.message) || String(e));
    });
  const api = {};
  for (const op of ['download', 'pickFolder', 'openFolder', 'openFile', 'saveHistory', 'loadHistory']) {
    api[op] = (...args) => call(op, args);
  }
  Object.defineProperty(window, 'api', { value: Object.freeze(api), enumerable: true });
  // The host's calls into the page, in batches: name, argument list, name, argument list, ...
  // Each call stands alone: one that throws leaves the others running.
  Object.defineProperty(window, '__tolvaneCalls', {
    value: (list) => {
      for (let i = 0; i < list.length; i += 2) {
        try { window[list[i]](...list[i + 1]); } catch (e) {}
      }
    },
  });
})();
)js";

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

std::string without_fragment(const char* uri) {
  std::string s(uri == nullptr ? "" : uri);
  const auto hash = s.find('#');
  return hash == std::string::npos ? s : s.substr(0, hash);
}

void set_icon_if_present(GtkWindow* window, const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    return;
  }
  GError* error = nullptr;
  if (!gtk_window_set_icon_from_file(window, path.c_str(), &error)) {
    g_clear_error(&error); // a broken icon leaves the default one
  }
}

void on_evaluated(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) {
    g_object_unref(value);
  }
  g_clear_error(&error);
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
  return TRUE;
}

// A reply the page is still waiting for, answered once.
class PendingReply {
public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void answer(const bridge::Outcome& outcome) {
    if (answered_) {
      return;
    }
    answered_ = true;
    if (outcome.ok) {
      const std::string json =
          outcome.value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      // As JSON text, parsed by the page: one string crosses to the page far faster than the
      // same value as a tree of objects (a history of 1,000 entries: ~3 ms against ~55 ms).
      JSCValue* value = jsc_value_new_string(context_, json.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, outcome.error.c_str());
    }
  }

private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

} // namespace

MainWindow::MainWindow(Api& api, const WindowOptions& options)
    : api_(api), ui_uri_(file_uri(options.ui_path)), on_closed_(options.on_closed) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal must be connected before the handler is registered.
  g_signal_connect(content, "script-message-with-reply-received::tolvane",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                         nullptr);
  WebKitUserScript* script = webkit_user_script_new(
      bootstrap_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  // The page is one local document: no cache worth keeping.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  g_object_unref(content);

  GdkRGBA color;
  gdk_rgba_parse(&color, background);
  webkit_web_view_set_background_color(view_, &color);
  g_signal_connect(view_, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Tolvane");
  gtk_window_set_default_size(window_, default_width, default_height);
  GdkGeometry hints{};
  hints.min_width = min_width;
  hints.min_height = min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  set_icon_if_present(window_, options.icon_path);

  webkit_web_view_load_uri(view_, ui_uri_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Keyboard focus inside the page from the start, so its address field takes typing at once.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

bool MainWindow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

MainWindow::Batch& MainWindow::open_batch(bool dispatched, std::size_t size) {
  if (queue_.empty() || queue_.back().dispatched != dispatched ||
      queue_.back().calls >= max_batch_calls || queue_.back().text.size() >= max_batch_bytes) {
    queue_.emplace_back();
    Batch& batch = queue_.back();
    batch.dispatched = dispatched;
    batch.text.reserve(std::min<std::size_t>(max_batch_bytes, 64 * (size + 16)));
    if (dispatched) {
      batch.text += dispatch_open;
    }
  }
  return queue_.back();
}

void MainWindow::schedule_flush() {
  if (!flush_scheduled_ && in_flight_ < max_in_flight) {
    flush_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, flush_queue, this, nullptr);
  }
}

void MainWindow::evaluate(std::string script) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  Batch& batch = open_batch(false, script.size());
  // Each call stands alone: one that fails (page not ready, a throwing function) must not keep
  // the calls after it in the same evaluation from running.
  batch.text += "try{";
  batch.text += script;
  batch.text += "}catch(e){}\n";
  ++batch.calls;
  schedule_flush();
}

void MainWindow::evaluate_call(std::string call_text, std::size_t name_length) {
  if (!is_plain_call(call_text, name_length)) {
    evaluate(std::move(call_text));
    return;
  }
  const std::string_view text(call_text);
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  Batch& batch = open_batch(true, call_text.size());
  // fn(args) becomes 'fn',[args], : the argument list is the call's own text.
  batch.text += '\'';
  batch.text += text.substr(0, name_length);
  batch.text += "',[";
  batch.text += text.substr(name_length + 1, text.size() - name_length - 2);
  batch.text += "],\n";
  ++batch.calls;
  schedule_flush();
}

gboolean MainWindow::flush_queue(gpointer self) {
  static_cast<MainWindow*>(self)->flush();
  return G_SOURCE_REMOVE;
}

void MainWindow::flush() {
  for (;;) {
    Batch batch;
    {
      std::lock_guard lock(mutex_);
      flush_scheduled_ = false;
      if (closed_ || queue_.empty() || in_flight_ >= max_in_flight) {
        return;
      }
      batch = std::move(queue_.front());
      queue_.pop_front();
      if (batch.dispatched) {
        batch.text += dispatch_close;
      }
      ++in_flight_;
    }
    webkit_web_view_evaluate_javascript(view_, batch.text.data(),
                                        static_cast<gssize>(batch.text.size()), nullptr, nullptr,
                                        nullptr, on_batch_evaluated, this);
  }
}

void MainWindow::on_batch_evaluated(GObject* view, GAsyncResult* result, gpointer self) {
  on_evaluated(view, result, nullptr);
  auto* w = static_cast<MainWindow*>(self);
  {
    std::lock_guard lock(w->mutex_);
    --w->in_flight_;
    if (w->closed_ || w->queue_.empty() || w->flush_scheduled_) {
      return;
    }
    w->flush_scheduled_ = true;
  }
  w->flush();
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  {
    std::lock_guard lock(w->mutex_);
    w->closed_ = true;
    w->queue_.clear();
  }
  if (w->on_closed_ != nullptr) {
    w->on_closed_();
  }
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only the page itself (and jumps within it) may be shown; links go nowhere.
    if (without_fragment(uri) == w->ui_uri_) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    webkit_policy_decision_ignore(decision);
    return TRUE;
  default:
    return FALSE;
  }
}

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<MainWindow*>(self)->handle_message(message, reply);
  return TRUE; // we answer, now or later
}

void MainWindow::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  nlohmann::ordered_json call;
  char* json = jsc_value_to_json(message, 0);
  if (json != nullptr) {
    call = nlohmann::ordered_json::parse(json, nullptr, false);
    g_free(json);
  }
  if (!call.is_object() || !call.contains("op") || !call["op"].is_string()) {
    pending->answer(bridge::Outcome{false, nullptr, "malformed call"});
    return;
  }
  const std::string op = call["op"].get<std::string>();
  const nlohmann::ordered_json args = call.contains("args") ? call["args"] : nlohmann::ordered_json::array();
  bridge::dispatch(api_, op, args, [pending](bridge::Outcome outcome) { pending->answer(outcome); });
}

} // namespace tolvane::app
