// The real window and the real page: the bridge in both directions, text stays text, the window's
// own properties.
#include <fstream>
#include <thread>

#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

using WindowTest = HostTest;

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
  std::thread([this] {
    api_->_progress(Fractional{27.5}, "⬇ 下载视频… 28%", "整体进度 28%", "1.50MiB/s", "00:06");
  }).join();
  ASSERT_TRUE(wait_for_page("document.querySelector('#phase').textContent === '⬇ 下载视频… 28%'"));
  EXPECT_EQ(page_json("document.querySelector('#detail').textContent"), "\"整体进度 28%\"");
}

TEST_F(WindowTest, ReportsFromManyThreadsArriveInOrderPerThread) {
  open_window(settings());
  ASSERT_TRUE(run_in_page(view(), R"(
    window.__seen = [];
    const original = window.setProgress;
    window.setProgress = (pct, phase, ...rest) => { window.__seen.push(phase); original(pct, phase, ...rest); };
    return true;)").ok);
  constexpr int threads = 4;
  constexpr int reports = 500;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([this, t] {
      for (int i = 0; i < reports; ++i) {
        api_->_progress(static_cast<long long>(i % 100), std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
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
  const std::string title = "📺 已找到: <img src=x onerror=\"window.__ran=1\"><script>window.__ran=2</script>'\"\\";
  api_->_progress(5LL, title, "时长 1s · 清晰度 ?");
  api_->_js("addItem", {DownloadItem{"<b>x</b>.mp4", "1.0 MB", "12:00:00", "/tmp", "/tmp/<b>x</b>.mp4"}});
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  const nlohmann::json phase = nlohmann::json::parse(page_json("document.querySelector('#phase').textContent"));
  EXPECT_EQ(phase.get<std::string>(), title);
  EXPECT_EQ(page_json("document.querySelector('#history .item .file').textContent"), "\"<b>x</b>.mp4\"");
  EXPECT_EQ(page_json("document.querySelectorAll('img, b, #progress script').length"), "0");
  EXPECT_EQ(page_json("typeof window.__ran"), "\"undefined\"");
}

TEST_F(WindowTest, PageCallsReachTheHostAndComeBack) {
  desktop_.chooser_answer = "/chosen/文件夹";
  open_window(settings());
  EXPECT_EQ(run_in_page(view(), "return await window.api.pickFolder();").json, "\"/chosen/文件夹\"");

  const ScriptResult bad = run_in_page(view(), "return await window.api.download('BV1ab2cd3ef4');");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("missing argument 'audio'"), std::string::npos) << bad.error;

  const ScriptResult wrong = run_in_page(view(), "return await window.api.openFile(42);");
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.error.find("must be a string"), std::string::npos) << wrong.error;

  const ScriptResult unknown = run_in_page(
      view(), "return await window.webkit.messageHandlers.tolvane.postMessage({op: 'rm', args: []});");
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.error.find("unknown operation: rm"), std::string::npos) << unknown.error;

  const ScriptResult garbage = run_in_page(
      view(), "return await window.webkit.messageHandlers.tolvane.postMessage(17);");
  EXPECT_FALSE(garbage.ok);

  // Only the six operations are offered, and the page cannot replace them.
  EXPECT_EQ(page_json("Object.keys(window.api).sort().join(',')"),
            "\"download,loadHistory,openFile,openFolder,pickFolder,saveHistory\"");
  EXPECT_EQ(page_json("(() => { try { window.api.download = 1; } catch (e) {} return typeof window.api.download; })()"),
            "\"function\"");
}

TEST_F(WindowTest, NavigationAwayFromThePageIsRefused) {
  open_window(settings());
  const std::string before = webkit_web_view_get_uri(view());
  run_in_page(view(), "location.href = 'file:///etc/hostname'; window.open('file:///etc/hostname'); return 1;");
  spin_until([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(webkit_web_view_get_uri(view()), before);
  EXPECT_EQ(page_json("typeof window.setProgress"), "\"function\"");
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

  gtk_window_resize(w, 300, 200);
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  EXPECT_GE(width, 700);
  EXPECT_GE(height, 560);
}

TEST_F(WindowTest, MissingIconLeavesTheDefaultSilently) {
  api_ = std::make_unique<Api>(settings(), desktop_);
  window_ = std::make_unique<app::MainWindow>(
      *api_, app::WindowOptions{std::string(TOLVANE_BINARY_DIR) + "/ui.html",
                                (dir_ / "no-icon.png").string()});
  EXPECT_EQ(gtk_window_get_icon(window_->window()), nullptr);
}

TEST_F(WindowTest, CallsAfterTheWindowClosedAreDropped) {
  open_window(settings());
  gtk_widget_destroy(GTK_WIDGET(window_->window()));
  EXPECT_TRUE(window_->closed());
  api_->_progress(50LL, "late");
  api_->_js("addItem", {DownloadItem{}});
  const Api without_page(settings(), desktop_);
  without_page._progress(50LL, "no window at all");
  spin_until([] { return false; }, std::chrono::milliseconds(100));
}

} // namespace
} // namespace tolvane::testing_host
