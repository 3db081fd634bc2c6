/*
 * Shows the page in a WebKitGTK view inside a GTK window, answers its script calls and decides
 * when the window may close. The constructor first fills the content manager with scripts and the
 * message handler, then builds the view on it and the window around it, and loads the page after
 * that. Page calls enter through on_script_message and are answered through a PendingReply, at
 * once or later, while the host's scripts go out through batcher_ from the main loop. Closing runs
 * through on_delete, quit_without_asking and close_now, which share may_close_, page_loaded_ and
 * the close_fallback_ timer.
 */
#include "app/window.h"

#include <csignal>
#include <glib-unix.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "bridge/api.h"
#include "bridge/bootstrap.h"
#include "bridge/close_request.h"
#include "bridge/dispatch.h"
#include "bridge/page_start.h"

namespace tolvane::app {

namespace {

constexpr int default_width = 820;
constexpr int default_height = 680;
// Used twice: as the window's size hint and as the lower limit handed to fit_to_monitors for a
// kept place.
constexpr int min_width = 700;
constexpr int min_height = 560;
constexpr const char* background = "#F0F2F8";
// The signal name in the constructor spells this out again after "::". Change both together, or
// page calls no longer arrive.
constexpr const char* handler_name = "tolvane";

// How the bootstrap script reaches the host in WebKitGTK: the handler registered with reply,
// taken at document start so that the page cannot put another in its place.
std::string webkit_post_function() {
  return std::string("(() => {\n    const handler = window.webkit.messageHandlers.") +
         handler_name + ";\n    return (message) => handler.postMessage(message);\n  })()";
}

std::string file_uri(const std::string& path) {
  GFile* file = g_file_new_for_path(path.c_str());
  // The URI comes out escaped, a space as %20 for example, which is the form on_decide_policy
  // compares with. The string is ours to free.
  char* uri = g_file_get_uri(file);
  std::string out(uri);
  g_free(uri);
  g_object_unref(file);
  return out;
}

std::string without_fragment(const char* uri) {
  // A null address becomes "", which equals no file URI, so the policy check refuses it.
  std::string s(uri == nullptr ? "" : uri);
  const auto hash = s.find('#');
  return hash == std::string::npos ? s : s.substr(0, hash);
}

void set_icon_if_present(GtkWindow* window, const std::string& path) {
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined counts as
  // absent.
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    return;
  }
  GError* error = nullptr;
  if (!gtk_window_set_icon_from_file(window, path.c_str(), &error)) {
    g_clear_error(&error); // a broken icon leaves the default one
  }
}

// This platform's fonts and the top of the history, there before the page's first style and
// script: its first frame is the finished one, not one redrawn when loadHistory answers.
void add_first_frame_content(WebKitUserContentManager* content, Api& api) {
  const std::string fonts = bridge::font_style_sheet(desktop_text_is_grey());
  // At user level the page's own rules win where both set the same property, leaving !important
  // aside.
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(fonts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  // The manager holds its own reference; this gives up ours.
  webkit_user_style_sheet_unref(sheet);

  const std::string history = api.start_history_script();
  WebKitUserScript* script =
      webkit_user_script_new(history.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
  // TRUE marks the signal as handled, and no menu opens.
  return TRUE;
}

// A reply the page is still waiting for, answered once.
class PendingReply {
public:
  // WebKit lends both objects for the signal only. The references keep them alive for an answer
  // that comes after the handler has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }

  void answer(const bridge::ReplyText& reply) {
    if (answered_) {
      return;
    }
    answered_ = true;
    // The value form resolves the page's Promise, the error form rejects it.
    if (reply.ok) {
      JSCValue* value = jsc_value_new_string(context_, reply.text.c_str());
      webkit_script_message_reply_return_value(reply_, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply_, reply.text.c_str());
    }
  }

private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

} // namespace

bool desktop_text_is_grey() {
  // -1 is the toolkit's "use the default" and counts as smoothing on. So 1 with "none" or no rgba
  // value is grey, 1 with "rgb" is not, and 0 never is, as nothing is smoothed then.
  gint antialias = -1;
  gchar* rgba = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-xft-antialias", &antialias, "gtk-xft-rgba", &rgba,
               nullptr);
  const bool grey = antialias != 0 && (rgba == nullptr || g_strcmp0(rgba, "none") == 0);
  g_free(rgba);
  return grey;
}

void quit_on_signals(std::function<void()> quit) {
  // Kept for the life of the process, as the signal sources are.
  static std::function<void()> on_signal;
  // To be called once: each further call would replace this function and add another source per
  // signal.
  on_signal = std::move(quit);
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        [](gpointer) -> gboolean {
          // GLib calls this from the main loop, not inside the signal handler, so quit may use GTK
          // and allocate memory.
          on_signal();
          // Keeps the source, so a second signal calls quit again.
          return G_SOURCE_CONTINUE;
        },
        nullptr);
  }
}

void prepare_page_engine() {
  // Has to come before JavaScriptCore starts, which reads its options from the environment then.
  // FALSE leaves a value the user has already set.
  g_setenv("JSC_useJIT", "0", FALSE);
}

MainWindow::MainWindow(Api& api, const WindowOptions& options)
    : api_(api), batcher_(*this), ui_uri_(file_uri(options.ui_path)),
      on_closed_(options.on_closed) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal must be connected before the handler is registered.
  g_signal_connect(content, "script-message-with-reply-received::tolvane",
                   G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler_name,
                                                                         nullptr);
  // Defines window.api before the page's own script runs.
  const std::string bootstrap = bridge::bootstrap_script(webkit_post_function());
  WebKitUserScript* script =
      webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  add_first_frame_content(content, api_);

  // The page is one local document: no cache worth keeping.
  webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                     WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  // The view keeps its own reference to the manager.
  g_object_unref(content);

  GdkRGBA color;
  gdk_rgba_parse(&color, background);
  webkit_web_view_set_background_color(view_, &color);
  g_signal_connect(view_, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, "Tolvane");
  gtk_window_set_default_size(window_, default_width, default_height);
  GdkGeometry hints{};
  hints.min_width = min_width;
  hints.min_height = min_height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  // After the default size, which a kept place replaces, and before the window is shown, so that
  // it opens where it was.
  restore_place();
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  api_.set_close_action([this] { g_idle_add(close_now, this); });
  set_icon_if_present(window_, options.icon_path);

  // This load goes through on_decide_policy like any other and passes because its address equals
  // ui_uri_.
  webkit_web_view_load_uri(view_, ui_uri_.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  // Keyboard focus inside the page from the start, so its address field takes typing at once.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void MainWindow::schedule_flush() {
  // Default priority puts the flush ahead of GTK's redraws and ordinary idle work, which could
  // otherwise hold it back.
  g_idle_add_full(G_PRIORITY_DEFAULT, flush_queue, this, nullptr);
}

gboolean MainWindow::flush_queue(gpointer self) {
  static_cast<MainWindow*>(self)->batcher_.flush();
  return G_SOURCE_REMOVE;
}

void MainWindow::evaluate_in_page(std::string_view text) {
  // With a completion callback: a NULL one would leak one result per evaluation.
  webkit_web_view_evaluate_javascript(view_, text.data(), static_cast<gssize>(text.size()), nullptr,
                                      nullptr, nullptr, on_batch_evaluated, this);
}

void MainWindow::on_batch_evaluated(GObject* view, GAsyncResult* result, gpointer self) {
  GError* error = nullptr;
  // A script that threw gives null and sets error. Both outcomes are thrown away, and the batcher
  // hears of the end either way.
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) {
    g_object_unref(value);
  }
  g_clear_error(&error);
  static_cast<MainWindow*>(self)->batcher_.evaluated();
}

void MainWindow::restore_place() {
  const std::optional<preferences::Rect> kept = api_.window_place();
  if (!kept) {
    return;
  }
  GdkDisplay* display = gdk_display_get_default();
  std::vector<preferences::Rect> monitors;
  // Without a display the list stays empty. The work area leaves out panels and docks, so the
  // window is not fitted underneath them.
  for (int i = 0; display != nullptr && i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    monitors.push_back({area.x, area.y, area.width, area.height});
  }
  const std::optional<preferences::Rect> place =
      preferences::fit_to_monitors(*kept, monitors, min_width, min_height);
  // No fitting place: the default size set by the constructor stands, and the window manager picks
  // the position.
  if (!place) {
    return;
  }
  gtk_window_set_default_size(window_, place->width, place->height);
  // Under Wayland the compositor decides the position; the size still applies.
  gtk_window_move(window_, place->x, place->y);
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // Noted at each move or resize, because by the time on_destroy runs the window can no longer be
  // relied on for it. These getters match the move and default-size calls in restore_place.
  preferences::Rect place;
  gtk_window_get_position(w->window_, &place.x, &place.y);
  gtk_window_get_size(w->window_, &place.width, &place.height);
  w->place_ = place;
  // FALSE lets GTK go on with its own handling, which lays out the window's content.
  return FALSE;
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // Empty when no configure event ever came; what was remembered before then stays.
  if (w->place_) {
    w->api_.remember_window_place(*w->place_);
  }
  // Closed before on_closed_ runs, which thus finds the page channel already shut.
  w->batcher_.close();
  if (w->on_closed_ != nullptr) {
    w->on_closed_();
  }
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  // FALSE lets GTK destroy the window, which leads to on_destroy; TRUE keeps it open.
  switch (bridge::answer_close_request(w->api_, w->may_close_, w->page_loaded_)) {
  case bridge::CloseStep::close_now:
    return FALSE;
  case bridge::CloseStep::ask_user:
    return TRUE;
  case bridge::CloseStep::wait_for_save:
    // 0 means no timer is running. Further clicks on the close button neither add a second timer
    // nor put off the first.
    if (w->close_fallback_ == 0) {
      w->close_fallback_ =
          g_timeout_add_seconds(static_cast<guint>(bridge::close_fallback.count()), close_now, w);
    }
    return TRUE;
  }
  return TRUE;
}

void MainWindow::quit_without_asking() {
  // A signal can still arrive after the window has gone.
  if (closed()) {
    return;
  }
  if (!page_loaded_ && api_.active_downloads() == 0) {
    g_idle_add(close_now, this); // nothing can have started or be unsaved yet
    return;
  }
  // The page's own quit: it asks the host to stop everything and closes once the last finish is
  // saved. A page that cannot answer does not keep the program running for ever.
  api_._js(bridge::page::quitNow, {});
  // A timer already started by on_delete is kept, so repeated requests do not put off the end.
  if (close_fallback_ == 0) {
    close_fallback_ =
        g_timeout_add_seconds(static_cast<guint>(bridge::close_fallback.count()), close_now, this);
  }
}

void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (event == WEBKIT_LOAD_FINISHED) {
    // Never set back. WebKit reports FINISHED after a failed load too, so this says that loading
    // ended, not that it went well.
    w->page_loaded_ = true;
  }
}

// From the main loop, outside the page call that asked for it.
gboolean MainWindow::close_now(gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  if (w->close_fallback_ != 0) {
    // From the fallback itself, G_SOURCE_REMOVE below ends it; otherwise it goes here.
    if (g_main_current_source() == nullptr ||
        g_source_get_id(g_main_current_source()) != w->close_fallback_) {
      // With a fallback of id 57, a call from an idle source of id 60 removes 57 here, while a
      // call from 57 itself skips this.
      g_source_remove(w->close_fallback_);
    }
    // Cleared so that a later call does not try to remove a source that is gone.
    w->close_fallback_ = 0;
  }
  w->may_close_ = true;
  // Several closes can be queued, for instance by the page and by a signal; the later ones find
  // the window gone.
  if (!w->closed()) {
    // Destroying sends no delete-event, so on_delete is not asked again, but on_destroy still
    // runs, and on_closed_ within it. Nothing below may use w.
    gtk_widget_destroy(GTK_WIDGET(w->window_));
  }
  return G_SOURCE_REMOVE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<MainWindow*>(self);
  switch (type) {
  case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // Only the page itself (and jumps within it) may be shown; links go nowhere.
    if (without_fragment(uri) == w->ui_uri_) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    // TRUE tells WebKit that the decision has been made here.
    return TRUE;
  }
  case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
    webkit_policy_decision_ignore(decision);
    return TRUE;
  default:
    // Other kinds, such as responses, are left to WebKit's default.
    return FALSE;
  }
}

gboolean MainWindow::on_script_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<MainWindow*>(self)->handle_message(message, reply);
  return TRUE; // we answer, now or later
}

void MainWindow::handle_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Shared, because the answer function may be copied and may outlive this call; the reply is let
  // go with its last copy.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  std::string json;
  // Null for a value with no JSON form, such as undefined. The empty text is still dispatched, so
  // the answer is left to dispatch_message.
  if (char* text = jsc_value_to_json(message, 0)) {
    json = text;
    g_free(text);
  }
  bridge::dispatch_message(api_, json,
                           [pending](bridge::ReplyText answer) { pending->answer(answer); });
}

} // namespace tolvane::app
