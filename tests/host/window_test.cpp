// The real window and the real page: the bridge in both directions, text stays text, the window's
// own properties.
#include <algorithm>
#include <fstream>
#include <thread>
#include <vector>

#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

using WindowTest = HostTest;

// The history file is written before the window opens, because the page asks for it only while
// starting. page_json answers in JSON, so an expected string carries its own quotes.
TEST_F(WindowTest, PageShowsTheHistoryItLoadsAtStart) {
  std::ofstream(dir_ / "history.json")
      << R"([{"file": "第一集.mp4", "size": "1.0 MB", "time": "10:00:00", "folder": "/tmp",)"
         R"( "path": "/tmp/第一集.mp4"}, {"file": "b.mp3", "size": "0.2 MB", "time": "11:00:00",)"
         R"( "folder": "/tmp", "path": "/tmp/b.mp3"}])";
  open_window(settings());
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 2"));
  EXPECT_EQ(page_json("document.querySelector('#history .item .file').textContent"),
            "\"第一集.mp4\"");
}

TEST_F(WindowTest, ProgressFromAWorkerThreadReachesThePage) {
  open_window(settings());
  // The worker is joined before anything waits on the page, so _progress has to return without the
  // main thread's help; a call that waited for the main loop would hang here.
  std::thread([this] {
    api_->_progress(Fractional{27.5}, "⬇ 下载视频… 28%", "整体进度 28%", "1.50MiB/s", "00:06");
  }).join();
  ASSERT_TRUE(wait_for_page(
      "document.querySelector('#rows .row .phase').textContent === '⬇ 下载视频… 28%'"));
  EXPECT_EQ(page_json("document.querySelector('#rows .row .detail').textContent"),
            "\"整体进度 28%\"");
}

TEST_F(WindowTest, ReportsFromManyThreadsArriveInOrderPerThread) {
  open_window(settings());
  // The wrapper notes each phase and then calls the page's own setProgress, so the real drawing
  // still runs. It has to be in place before the first thread starts, or early reports would be
  // missing from the count.
  ASSERT_TRUE(run_in_page(view(), R"(
    window.__seen = [];
    const original = window.setProgress;
    window.setProgress = (pct, phase, ...rest) => { window.__seen.push(phase); original(pct, phase, ...rest); };
    return true;)")
                  .ok);
  constexpr int threads = 4;
  constexpr int reports = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, t] {
      for (int i = 0; i < reports; ++i) {
        // The phase carries thread and index, so report 137 of thread 2 is sent as 37 percent with
        // the text "2:137". The remainder keeps the percentage within 0 to 99.
        api_->_progress(static_cast<long long>(i % 100),
                        std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  // 4 threads with 500 reports each make 2000. A lost report leaves the count short and the wait
  // fails, while threads may interleave freely, since order is checked per thread afterwards.
  ASSERT_TRUE(wait_for_page("window.__seen.length === " + std::to_string(threads * reports)));
  // Every thread's reports came in its own order, none lost.
  EXPECT_EQ(page_json(R"((() => {
    const next = {};
    for (const s of window.__seen) {
      const [t, i] = s.split(':').map(Number);
      if ((next[t] || 0) !== i) return 'thread ' + t + ' got ' + i + ' expecting ' + (next[t] || 0);
      next[t] = i + 1;
    }
    return 'in order';
  })())"),
            "\"in order\"");
}

TEST_F(WindowTest, MarkupInATitleIsShownAsTextAndRunsNothing) {
  open_window(settings());
  // The title mixes an element with an event handler, a script element, both kinds of quote and a
  // backslash, so it tries the escaping on the way into the page as well as the way the page
  // inserts text.
  const std::string title =
      "📺 已找到: <img src=x onerror=\"window.__ran=1\"><script>window.__ran=2</script>'\"\\";
  api_->_progress(5LL, title, "时长 1s · 清晰度 ?");
  const DownloadItem item{"<b>x</b>.mp4", "1.0 MB", "12:00:00", "/tmp", "/tmp/<b>x</b>.mp4"};
  // As a finish comes: into the host's history, then to the page.
  api_->record_finish(item, false);
  api_->_js(bridge::page::addItem, {item});
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  // The title holds quotes and a backslash, so the answer is parsed back into a plain string
  // instead of being compared with a literal escaped by hand.
  const nlohmann::json phase =
      nlohmann::json::parse(page_json("document.querySelector('#rows .row .phase').textContent"));
  EXPECT_EQ(phase.get<std::string>(), title);
  EXPECT_EQ(page_json("document.querySelector('#history .item .file').textContent"),
            "\"<b>x</b>.mp4\"");
  // Markup taken as HTML would leave an img or b element somewhere in the page. Script elements
  // are counted only under #rows, so any that belong to the page itself don't matter.
  EXPECT_EQ(page_json("document.querySelectorAll('img, b, #rows script').length"), "0");
  // The handler would have set 1 and the script 2; undefined means neither ran.
  EXPECT_EQ(page_json("typeof window.__ran"), "\"undefined\"");
}

TEST_F(WindowTest, PageCallsReachTheHostAndComeBack) {
  desktop_.chooser_answer = "/chosen/文件夹";
  open_window(settings());
  EXPECT_EQ(run_in_page(view(), "return await window.api.pickFolder();").json,
            "\"/chosen/文件夹\"");

  // Only the first argument is given. The host's refusal comes back as a rejected promise, which
  // run_in_page reports as ok being false with the message in error.
  const ScriptResult bad = run_in_page(view(), "return await window.api.download('BV1ab2cd3ef4');");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("missing argument 'audio'"), std::string::npos) << bad.error;

  const ScriptResult wrong = run_in_page(view(), "return await window.api.openFile(42);");
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.error.find("must be a string"), std::string::npos) << wrong.error;

  // This posts straight to the message handler, past window.api, so it is the host's own check of
  // the operation name that answers.
  const ScriptResult unknown = run_in_page(
      view(),
      "return await window.webkit.messageHandlers.tolvane.postMessage({op: 'rm', args: []});");
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.error.find("unknown operation: rm"), std::string::npos) << unknown.error;

  // A bare number has no operation or arguments to look at. The call must still be answered with a
  // failure and not leave the page waiting; the wording is left open.
  const ScriptResult garbage =
      run_in_page(view(), "return await window.webkit.messageHandlers.tolvane.postMessage(17);");
  EXPECT_FALSE(garbage.ok);

  // Only the table's operations are offered, and the page cannot replace them.
  EXPECT_EQ(page_json("Object.keys(window.api).sort().join(',')"),
            "\"cancel,checkHealth,clearHistory,closeWindow,damagedFiles,dismiss,download,"
            "downloadPart,existingPaths,historyRows,loadHistory,"
            "loadPreferences,"
            "notify,openFile,openFolder,pickCookiesFile,pickFolder,pickYtdlpFile,quit,"
            "removeHistoryEntry,saveHistory,savePreferences,setMaxParallel,showItem,"
            "undoClearHistory,updateYtdlp,useAutomaticYtdlp\"");
  // Assigning to a read-only property throws in strict mode and is ignored otherwise. The catch
  // covers both, and the type afterwards shows whether the function is still there.
  EXPECT_EQ(page_json("(() => { try { window.api.download = 1; } catch (e) {} return typeof "
                      "window.api.download; })()"),
            "\"function\"");
}

// The addresses of the navigations WebKit asks the window about, seen as each question is asked.
class NavigationQuestions {
public:
  // An emission hook sees the signal on every web view, whatever the window's own handler returns.
  // Build this only after a web view exists: g_signal_lookup finds a signal only once its class
  // has been initialised. signal_ is declared before hook_ because the hook is added with it.
  NavigationQuestions()
      : signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
        hook_(g_signal_add_emission_hook(signal_, 0, on_decide_policy, this, nullptr)) {}
  // The hook holds this object's address and the destructor removes the hook, so a copy would
  // remove the same hook twice.
  NavigationQuestions(const NavigationQuestions&) = delete;
  NavigationQuestions& operator=(const NavigationQuestions&) = delete;
  ~NavigationQuestions() { g_signal_remove_emission_hook(signal_, hook_); }

  bool asked(const std::string& uri) const {
    return std::find(uris_.begin(), uris_.end(), uri) != uris_.end();
  }

private:
  static gboolean on_decide_policy(GSignalInvocationHint*, guint count, const GValue* values,
                                   gpointer self) {
    // The values are the view, the decision and the decision's type. Questions about new windows
    // and responses are of other types and are passed over, as the cast below holds only for
    // navigation decisions.
    if (count == 3 &&
        g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(decision);
      static_cast<NavigationQuestions*>(self)->uris_.push_back(
          webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    }
    return TRUE; // stay connected
  }

  guint signal_;
  gulong hook_;
  std::vector<std::string> uris_;
};

TEST_F(WindowTest, NavigationAwayFromThePageIsRefused) {
  open_window(settings());
  const std::string before = webkit_web_view_get_uri(view());
  int loads = 0;
  // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. Every
  // stage of a load counts, so even one that started and then failed would show.
  const gulong counting = g_signal_connect(
      view(), "load-changed",
      G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gpointer n) { ++*static_cast<int*>(n); }),
      &loads);
  const NavigationQuestions questions;
  run_in_page(
      view(),
      "location.href = 'file:///etc/hostname'; window.open('file:///etc/hostname'); return 1;");
  // Waiting for the question proves that the navigation was attempted; without it the checks below
  // could pass merely because nothing had happened yet. The location.href line is what satisfies
  // it, since window.open asks with the new-window type.
  ASSERT_TRUE(spin_until([&] { return questions.asked("file:///etc/hostname"); }));
  // A navigation let through would have started loading before the page answers this.
  EXPECT_EQ(page_json("typeof window.setProgress"), "\"function\"");
  EXPECT_EQ(webkit_web_view_get_uri(view()), before);
  EXPECT_EQ(loads, 0);
  // The handler writes to a local variable, so it must be gone before the test returns.
  g_signal_handler_disconnect(view(), counting);
}

TEST_F(WindowTest, WindowHasItsTitleSizeMinimumAndIcon) {
  open_window(settings());
  GtkWindow* w = window_->window();
  EXPECT_STREQ(gtk_window_get_title(w), "Tolvane");
  ASSERT_TRUE(spin_until([&] {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return width == 820 && height == 680;
  }));
  EXPECT_NE(gtk_window_get_icon(w), nullptr);

  // The size the window was given on screen, not only the one it asks for.
  GtkAllocation shown{};
  ASSERT_TRUE(spin_until([&] {
    gtk_widget_get_allocation(GTK_WIDGET(w), &shown);
    return shown.width == 820 && shown.height == 680;
  }));

  // Both sides are below the minimum of 700 by 560, so each has to be held up separately.
  gtk_window_resize(w, 300, 200);
  // GTK has handled the resize once the window's allocation has left the starting size.
  ASSERT_TRUE(spin_until([&] {
    gtk_widget_get_allocation(GTK_WIDGET(w), &shown);
    return shown.width != 820 || shown.height != 680;
  }));
  EXPECT_GE(shown.width, 700);
  EXPECT_GE(shown.height, 560);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  EXPECT_GE(width, 700);
  EXPECT_GE(height, 560);
}

TEST_F(WindowTest, TheWindowsSizeAndPlaceAreKeptAndComeBackOnAMonitor) {
  const Settings s = settings();
  // The file is read afresh on each call. Parsing without exceptions turns a missing or
  // half-written file into a discarded value, which contains no "window", so a waiting caller
  // simply tries again.
  const auto stored = [&] {
    std::ifstream in(s.preferences_file);
    return nlohmann::json::parse(in, nullptr, false);
  };
  open_window(s);
  GtkWindow* w = window_->window();
  gtk_window_resize(w, 960, 740);
  gtk_window_move(w, 40, 30);
  // All four values must have settled before the window closes, or an earlier size or place could
  // be the one stored.
  ASSERT_TRUE(spin_until([&] {
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_get_position(w, &x, &y);
    return width == 960 && height == 740 && x == 40 && y == 30;
  }));
  // Closed (nothing runs): the place is in the preferences.
  gtk_window_close(w);
  ASSERT_TRUE(spin_until([&] { return window_->closed(); }));
  ASSERT_TRUE(spin_until([&] { return stored().contains("window"); }));
  EXPECT_EQ(stored()["window"],
            (nlohmann::json{{"x", 40}, {"y", 30}, {"width", 960}, {"height", 740}}));

  // The next start opens there; a place off every monitor comes back onto the screen.
  struct Case {
    nlohmann::json kept;
    int x, y, width, height;
  };
  // The second place lies right of and above the screen. Its size is kept, x is pulled back to
  // 1280 - 800 = 480 so that the right edge meets the screen's, and y rises from -900 to 0.
  for (const Case& c : std::vector<Case>{
           {{{"x", 40}, {"y", 30}, {"width", 960}, {"height", 740}}, 40, 30, 960, 740},
           {{{"x", 5000}, {"y", -900}, {"width", 800}, {"height", 600}},
            1280 - 800,
            0,
            800,
            600}}) {
    window_.release(); // leaked, as the harness does: a closed window may still have callbacks
    api_.release();
    // This replaces the preferences left by the previous window with the case's place alone, and
    // the temporary stream has closed the file before the next window reads it.
    std::ofstream(s.preferences_file) << nlohmann::json{{"window", c.kept}}.dump();
    open_window(s);
    w = window_->window();
    EXPECT_TRUE(spin_until([&] {
      int width = 0, height = 0, x = 0, y = 0;
      gtk_window_get_size(w, &width, &height);
      gtk_window_get_position(w, &x, &y);
      return width == c.width && height == c.height && x == c.x && y == c.y;
    })) << c.kept.dump();
    gtk_window_close(w);
    ASSERT_TRUE(spin_until([&] { return window_->closed(); }));
  }
}

TEST_F(WindowTest, MissingIconLeavesTheDefaultSilently) {
  // Built by hand instead of through open_window, so that the icon path can name a file that was
  // never created.
  api_ = std::make_unique<Api>(settings(), desktop_);
  window_ = std::make_unique<app::MainWindow>(
      *api_, app::WindowOptions{std::string(TOLVANE_BINARY_DIR) + "/ui.html",
                                (dir_ / "no-icon.png").string()});
  EXPECT_EQ(gtk_window_get_icon(window_->window()), nullptr);
}

TEST_F(WindowTest, CallsAfterTheWindowClosedAreDropped) {
  open_window(settings());
  // Both wrappers write to one list, so it shows the order between progress reports and added
  // items as well as what arrived.
  ASSERT_TRUE(run_in_page(view(), R"(
    window.__seen = [];
    const setProgress = window.setProgress;
    const addItem = window.addItem;
    window.setProgress = (pct, phase, ...rest) => { window.__seen.push(phase); setProgress(pct, phase, ...rest); };
    window.addItem = (item) => { window.__seen.push('item ' + item.file); addItem(item); };
    return true;)")
                  .ok);
  api_->_progress(10LL, "before");
  api_->_js(bridge::page::addItem,
            {DownloadItem{"before.mp4", "1.0 MB", "12:00:00", "/tmp", "/tmp/before.mp4"}});
  // Both early calls must have arrived before the window goes; anything beyond these two entries
  // later can then only come from a call that should have been dropped.
  ASSERT_TRUE(wait_for_page("window.__seen.join('|') === 'before|item before.mp4'"));

  // The page outlives its window here, as the witness of what is still sent to it: the view is
  // taken out (and kept) before the window is destroyed.
  WebKitWebView* page = WEBKIT_WEB_VIEW(g_object_ref(view()));
  gtk_container_remove(GTK_CONTAINER(window_->window()), GTK_WIDGET(page));
  gtk_widget_destroy(GTK_WIDGET(window_->window()));
  ASSERT_TRUE(window_->closed());
  api_->_progress(50LL, "late");
  api_->_js(bridge::page::addItem,
            {DownloadItem{"late.mp4", "1.0 MB", "12:00:01", "/tmp", "/tmp/late.mp4"}});
  // Anything the window still sent went out from the main loop by the time it has nothing left
  // to run, and reached the page before this script's answer.
  ASSERT_TRUE(spin_until([] { return !g_main_context_pending(nullptr); }));
  EXPECT_EQ(run_in_page(page, "return window.__seen.join('|');").json,
            "\"before|item before.mp4\"");

  // An Api that was never given a page drops its calls too.
  const Api without_page(settings(), desktop_);
  // The page from before serves as witness again: its list must stay unchanged after this call
  // too.
  without_page._progress(50LL, "no window at all");
  ASSERT_TRUE(spin_until([] { return !g_main_context_pending(nullptr); }));
  EXPECT_EQ(run_in_page(page, "return window.__seen.join('|');").json,
            "\"before|item before.mp4\"");
  gtk_widget_destroy(GTK_WIDGET(page));
  g_object_unref(page);
}

} // namespace
} // namespace tolvane::testing_host
