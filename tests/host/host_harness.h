// Runs the real main window with the real page inside the test process, and lets a test drive
// the page by evaluating script and reading the page's state back.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/window.h"
#include "bridge/api.h"
#include "bridge/desktop.h"
#include "bridge/page_channel.h"

namespace tolvane::testing_host {

namespace fs = std::filesystem;

// Turns the main loop until pred holds or the deadline passes.
inline bool spin_until(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

struct ScriptResult {
  bool ok = false;
  std::string json;  // the value as JSON when ok
  std::string error; // the exception's message when not
};

// Runs body as an async function in the page (so it may await) and returns what it returned.
inline ScriptResult run_in_page(WebKitWebView* view, const std::string& body) {
  struct State {
    bool done = false;
    ScriptResult result;
  } state;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<State*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        if (value != nullptr) {
          s->result.ok = true;
          if (char* json = jsc_value_to_json(value, 0)) {
            s->result.json = json;
            g_free(json);
          } else {
            s->result.json = "undefined";
          }
          g_object_unref(value);
        } else {
          s->result.error = error != nullptr ? error->message : "unknown error";
          g_clear_error(&error);
        }
        s->done = true;
      },
      &state);
  if (!spin_until([&] { return state.done; })) {
    ADD_FAILURE() << "script did not finish: " << body;
  }
  return state.result;
}

// A desktop that records what it was asked and answers the chooser with a preset folder.
class RecordingDesktop final : public bridge::Desktop {
public:
  std::string chooser_answer;
  std::vector<std::string> chooser_starts;
  std::string file_chooser_answer;
  std::vector<std::string> opened;

  void pick_folder(const std::string& start, std::function<void(std::string)> done) override {
    chooser_starts.push_back(start);
    done(chooser_answer);
  }
  void pick_file(const std::string&, std::function<void(std::string)> done) override {
    done(file_chooser_answer);
  }
  void open_path(const std::string& path) override { opened.push_back(path); }
  // Set to answer as a desktop whose file manager shows items; otherwise the folder is opened.
  bool shows_items = false;
  std::vector<std::string> shown;
  void show_item(const std::string& file, std::function<void(bool)> done) override {
    if (shows_items) {
      shown.push_back(file);
    }
    done(shows_items);
  }
  std::vector<std::pair<std::string, std::string>> notified;
  bool notify(const std::string& title, const std::string& body) override {
    notified.emplace_back(title, body);
    return true;
  }
};

// One window per test, showing build/ui.html; the test's files live in a fresh folder.
class HostTest : public ::testing::Test {
protected:
  // The page engine as the program sets it up, before GTK starts any thread.
  static void SetUpTestSuite() {
    app::prepare_page_engine();
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tolvane-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }

  void TearDown() override {
    if (window_ && !window_->closed()) {
      gtk_widget_destroy(GTK_WIDGET(window_->window()));
    }
    // What the close queued (GTK's and WebKit's clean-up, the window's last callbacks) runs while
    // this test's objects still live, not inside the next test.
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
    // Windows are leaked on purpose: a destroyed MainWindow may still have callbacks queued. So
    // are Apis: a download may still be reporting through one (into the closed window).
    window_.release();
    api_.release();
    fs::remove_all(dir_);
  }

  Settings settings() const {
    Settings s;
    s.ytdlp = (dir_ / "no-yt-dlp").string();
    s.default_out = (dir_ / "out").string();
    s.site_host = "www.bilibili.com";
    s.history_file = (dir_ / "history.json").string();
    s.preferences_file = (dir_ / "preferences.json").string();
    s.saved_videos_file = (dir_ / "saved-videos.json").string();
    return s;
  }

  // Opens the window and waits until the page has loaded and defined its functions.
  void open_window(Settings s) {
    api_ = std::make_unique<Api>(std::move(s), desktop_);
    window_ = std::make_unique<app::MainWindow>(
        *api_, app::WindowOptions{std::string(TOLVANE_BINARY_DIR) + "/ui.html",
                                  std::string(TOLVANE_SOURCE_DIR) + "/resources/tolvane.png"});
    api_->attach_page(page_channel(window_->channel()));
    ASSERT_TRUE(spin_until([&] {
      return webkit_web_view_get_estimated_load_progress(view()) >= 1.0 &&
             !webkit_web_view_is_loading(view());
    }));
    ASSERT_TRUE(wait_for_page("typeof window.setProgress === 'function'"));
  }

  // The channel the Api reports into: the window's own, unless a test watches what passes.
  virtual bridge::PageChannel& page_channel(bridge::PageChannel& window_channel) {
    return window_channel;
  }

  // Waits until the expression is true in the page (after rendering any pending state).
  bool wait_for_page(const std::string& expression,
                     std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const std::string body =
        "if (window.tolvaneRender) window.tolvaneRender(); return !!(" + expression + ");";
    return spin_until([&] { return run_in_page(view(), body).json == "true"; }, limit);
  }

  std::string page_json(const std::string& expression) {
    return run_in_page(view(), "if (window.tolvaneRender) window.tolvaneRender(); return (" +
                                   expression + ");")
        .json;
  }

  // From now on every notice the page shows is noted in window.__told, in order: a notice goes
  // after a few seconds, and a slow poll on a busy machine could miss it.
  void note_notices() {
    ASSERT_TRUE(run_in_page(view(), R"js(
      window.__told = [];
      const notice = document.querySelector('#notice');
      window.__noticeWatch = new MutationObserver(() => {
        if (notice.classList.contains('show'))
          window.__told.push(document.querySelector('#notice-text').textContent);
      }).observe(notice, {attributes: true, childList: true, characterData: true, subtree: true});
      return 1;)js")
                    .ok);
  }

  // For waits whose end hangs on one of the page's own timers (the clear's confirmation takes
  // clicks after a pause): a loaded machine may run the page's timers much later than asked.
  static constexpr std::chrono::seconds page_timer_limit{120};

  // 清空记录 clicked, and its confirmation the moment it takes clicks, from inside the page: the
  // ask takes clicks after a pause and closes itself a few seconds later, a window that a poll
  // from here could miss on a busy machine. A page held up for longer than the ask stays open
  // runs both of its timers back to back and the ask closes unconfirmed: 清空记录 is then
  // clicked again, as a user would. then (script) runs in the page right after the
  // confirmation's click.
  void clear_history(const std::string& then = "") {
    ASSERT_TRUE(run_in_page(view(), R"js(
      const clear = document.querySelector('#clear');
      const ask = document.querySelector('#clear-ask');
      const yes = document.querySelector('#clear-confirm');
      // Held by the page: an observer that nothing refers to may be collected before it fires.
      window.__clearWatch = new MutationObserver((_, watch) => {
        if (!ask.hidden && yes.getAttribute('aria-disabled') === 'false') {
          watch.disconnect();
          yes.click();
          )js" + then + R"js(
        } else if (ask.hidden && !clear.hidden && !clear.disabled) {
          clear.click();
        }
      });
      window.__clearWatch.observe(yes, {attributes: true, attributeFilter: ['aria-disabled']});
      window.__clearWatch.observe(ask, {attributes: true, attributeFilter: ['hidden']});
      clear.click();
      return 1;)js")
                    .ok);
  }

  WebKitWebView* view() const { return window_->view(); }

  fs::path dir_;
  RecordingDesktop desktop_;
  std::unique_ptr<Api> api_;
  std::unique_ptr<app::MainWindow> window_;
  static inline int counter_ = 0;
};

} // namespace tolvane::testing_host
