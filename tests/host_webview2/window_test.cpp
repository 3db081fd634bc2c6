// The real Windows host (the Win32 window, its loop and the WebView2 adapter) driven under wine
// beside the stand-in WebView2Loader.dll (tests/webview2_fake): what the page sees of the host,
// and what the user sees of the window.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/desktop_win32.h"
#include "app/host_win32.h"
#include "app/webview2_bridge.h"
#include "app/window_traits.h"
#include "bridge/api.h"
#include "bridge/page_operations.h"
#include "os/utf16_win32.h"
#include "support/fake_ytdlp.h"
#include "support/temp_dir.h"
#include "tests/webview2_fake/fake_webview2.h"
#include "text/path_utf8.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::FakeYtdlp;
using testing_support::TempDir;

// Runs the thread's messages until done() holds; false when a minute passed first.
bool pump_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message != WM_QUIT) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
    }
  }
  return true;
}

std::vector<std::string> recorded(const char* kind) {
  std::vector<std::string> texts;
  for (int i = 0; i < fake_webview2_count(kind); ++i) {
    texts.push_back(os::narrow(fake_webview2_text(kind, i)));
  }
  return texts;
}

std::string executed_text() {
  std::string all;
  for (const std::string& text : recorded("executed")) {
    all += text;
    all += '\n';
  }
  return all;
}

// The real host with its own page folder, history and a fake yt-dlp, shown and started.
class HostTest : public ::testing::Test {
protected:
  explicit HostTest(const json& runs = json::object())
      : ytdlp_(runs), api_(ytdlp_.settings(text::utf8_from_path(folder_.path())), desktop_) {
    std::ofstream(folder_.path() / "ui.html") << "<!doctype html><title>Tolvane</title>";
  }

  void open_host() {
    ASSERT_TRUE(loader_.loaded()) << "no WebView2Loader.dll beside the test";
    host_ = std::make_unique<HostWindow>(
        api_, loader_,
        HostOptions{text::utf8_from_path(folder_.path() / "ui.html"), "",
                    text::utf8_from_path(folder_.path() / "WebView2"), close_fallback_});
    ASSERT_TRUE(host_->open());
    ASSERT_TRUE(pump_until([] { return fake_webview2_count("navigated") == 1; }))
        << "the view was never made";
  }

  // The page's call as the bootstrap sends it; the host's answer to it, once it came.
  void page_calls(int id, const std::string& op, const json& args) {
    const json message = {{"id", id}, {"call", {{"op", op}, {"args", args}}}};
    fake_webview2_page_posts(os::widen(message.dump()).c_str());
  }
  json answer_to(int id) {
    json found;
    pump_until([&] {
      for (const std::string& text : recorded("posted")) {
        const json answer = json::parse(text);
        if (answer["id"] == id) {
          found = answer;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  HWND window() const { return host_->window().handle(); }
  bool executed(const std::string& text) const {
    return executed_text().find(text) != std::string::npos;
  }

  std::chrono::milliseconds close_fallback_ = bridge::close_fallback;

  TempDir folder_{"tolvane-host"};
  FakeYtdlp ytdlp_;
  Win32Desktop desktop_;
  Api api_;
  WebView2Loader loader_;
  std::unique_ptr<HostWindow> host_;
};

TEST_F(HostTest, TheWindowHasTheProgramsTraitsAndTheViewItsSettings) {
  open_host();
  wchar_t title[64] = {};
  ::GetWindowTextW(window(), title, 64);
  EXPECT_EQ(os::narrow(title), "Tolvane");
  EXPECT_TRUE(::IsWindowVisible(window()));

  const UINT dpi = ::GetDpiForWindow(window());
  const auto scaled = [dpi](int pixels) { return ::MulDiv(pixels, static_cast<int>(dpi), 96); };
  RECT client;
  ::GetClientRect(window(), &client);
  EXPECT_EQ(client.right - client.left, scaled(window_traits::width));
  EXPECT_EQ(client.bottom - client.top, scaled(window_traits::height));
  // The view fills the client area.
  EXPECT_EQ(fake_webview2_value("bounds_width"), client.right - client.left);
  EXPECT_EQ(fake_webview2_value("bounds_height"), client.bottom - client.top);

  // The user cannot make it smaller than the minimum client size.
  MINMAXINFO limits{};
  ::SendMessageW(window(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT least{0, 0, scaled(window_traits::min_width), scaled(window_traits::min_height)};
  ::AdjustWindowRectExForDpi(&least, WS_OVERLAPPEDWINDOW, FALSE, 0, dpi);
  EXPECT_EQ(limits.ptMinTrackSize.x, least.right - least.left);
  EXPECT_EQ(limits.ptMinTrackSize.y, least.bottom - least.top);

  EXPECT_EQ(fake_webview2_value("background"), 0xFFF0F2F8);
  for (const char* off : {"context_menus", "devtools", "zoom", "status_bar", "accelerator_keys"}) {
    EXPECT_EQ(fake_webview2_value(off), 0) << off;
  }
  EXPECT_EQ(fake_webview2_value("web_messages"), 1);

  // The page's folder under a host name of its own, not file://.
  EXPECT_THAT(recorded("mapping"),
              ::testing::ElementsAre("tolvane.example", text::utf8_from_path(folder_.path())));
  EXPECT_THAT(recorded("navigated"), ::testing::ElementsAre("https://tolvane.example/ui.html"));
  EXPECT_THAT(recorded("user_data_folder"),
              ::testing::ElementsAre(text::utf8_from_path(folder_.path() / "WebView2")));

  // The bootstrap comes first, over chrome.webview, with every operation of the table.
  const std::vector<std::string> scripts = recorded("script");
  ASSERT_FALSE(scripts.empty());
  EXPECT_THAT(scripts[0], ::testing::HasSubstr("window.chrome.webview"));
  for (const bridge::PageOperation& op : bridge::page_operations()) {
    EXPECT_THAT(scripts[0], ::testing::HasSubstr("'" + std::string(op.name) + "'")) << op.name;
  }
  EXPECT_EQ(fake_webview2_value("foreign_thread_calls"), -1);
}

TEST_F(HostTest, APageCallReachesItsOperationAndItsAnswerReturns) {
  open_host();
  const fs::path present = folder_.path() / "有.mp4";
  std::ofstream(present) << "x";
  const std::string present_path = text::utf8_from_path(present);
  const std::string missing_path = text::utf8_from_path(folder_.path() / "无.mp4");

  page_calls(7, "existingPaths", json::array({json::array({present_path, missing_path})}));
  const json found = answer_to(7);
  ASSERT_TRUE(found.is_object()) << "no answer came back";
  EXPECT_EQ(found["ok"], true);
  EXPECT_EQ(json::parse(found["text"].get<std::string>()), json::array({true, false}));

  page_calls(8, "_worker", json::array());
  const json refused = answer_to(8);
  ASSERT_TRUE(refused.is_object()) << "no answer came back";
  EXPECT_EQ(refused["ok"], false);
  EXPECT_FALSE(refused["text"].get<std::string>().empty());

  // A message that is no call of the bootstrap's gets no answer, and breaks nothing.
  fake_webview2_page_posts(L"\"hello\"");
  page_calls(9, "loadPreferences", json::array());
  const json preferences = answer_to(9);
  EXPECT_EQ(preferences["ok"], true);
  // The page learns from the host that it runs on Windows (its cookie choice says more there).
  EXPECT_EQ(json::parse(preferences["text"].get<std::string>())["platform"], "windows");
  EXPECT_EQ(fake_webview2_count("posted"), 3);
  EXPECT_EQ(fake_webview2_value("foreign_thread_calls"), -1);
}

TEST_F(HostTest, ReportsFromFourThreadsArriveInOrderOnTheWindowsThread) {
  open_host();
  constexpr int threads = 4;
  constexpr int per_thread = 1250;
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < per_thread; ++i) {
        host_->page().channel().evaluate_call(
            "report(" + std::to_string(t) + "," + std::to_string(i) + ")", 6);
      }
    });
  }
  const std::regex report(R"('report',\[(\d+),(\d+)\])");
  std::map<int, std::vector<int>> seen;
  const auto count_reports = [&] {
    seen.clear();
    const std::string all = executed_text();
    for (std::sregex_iterator it(all.begin(), all.end(), report), end; it != end; ++it) {
      seen[std::stoi((*it)[1])].push_back(std::stoi((*it)[2]));
    }
    std::size_t total = 0;
    for (const auto& [thread, numbers] : seen) {
      total += numbers.size();
    }
    return total;
  };
  const bool all_arrived = pump_until([&] { return count_reports() == threads * per_thread; });
  for (std::thread& sender : senders) {
    sender.join();
  }
  ASSERT_TRUE(all_arrived) << count_reports() << " of " << threads * per_thread << " arrived";
  for (int t = 0; t < threads; ++t) {
    std::vector<int> expected(per_thread);
    for (int i = 0; i < per_thread; ++i) {
      expected[i] = i;
    }
    EXPECT_EQ(seen[t], expected) << "thread " << t;
  }
  // Every evaluation was made on the window's thread, none from a sender's.
  EXPECT_EQ(fake_webview2_value("foreign_thread_calls"), -1);
}

TEST_F(HostTest, NavigationAwayAndNewWindowsAreRefused) {
  open_host();
  const struct {
    const wchar_t* uri;
    bool cancelled;
  } cases[] = {
      {L"https://tolvane.example/ui.html", false},
      {L"https://tolvane.example/ui.html#history", false},
      {L"https://tolvane.example/other.html", true},
      {L"https://www.bilibili.com/video/BV1xx411c7mD", true},
      {L"file:///C:/Windows/win.ini", true},
      {L"javascript:alert(1)", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fake_webview2_page_navigates(c.uri), c.cancelled ? 1 : 0) << os::narrow(c.uri);
  }
  EXPECT_EQ(fake_webview2_page_opens_window(L"https://www.bilibili.com/"), 1);
  EXPECT_EQ(fake_webview2_value("controllers"), 1) << "a second view was made";
}

// No script of the page ran: nothing of it can be unsaved, and nothing would answer.
void expect_closes_at_once(const std::function<HWND()>& window) {
  ::PostMessageW(window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(pump_until([&] { return window() == nullptr; })) << "the window stayed";
  EXPECT_THAT(executed_text(), ::testing::Not(::testing::HasSubstr("askQuit")));
  EXPECT_THAT(executed_text(), ::testing::Not(::testing::HasSubstr("closeWhenSaved")));
}

TEST_F(HostTest, ClosingBeforeThePageLoadedClosesAtOnce) {
  open_host();
  expect_closes_at_once([this] { return window(); });
}

TEST_F(HostTest, ClosingAfterThePageFailedToLoadClosesAtOnce) {
  open_host();
  fake_webview2_page_loads(0);
  expect_closes_at_once([this] { return window(); });
}

TEST_F(HostTest, ClosingWithNothingRunningWaitsUntilThePageHasSaved) {
  open_host();
  fake_webview2_page_loads(1);
  ::PostMessageW(window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(pump_until([this] { return executed("closeWhenSaved"); }))
      << "the page was not told to save and close";
  EXPECT_FALSE(executed("askQuit"));
  // The window stays while the page saves, also when the user presses close again.
  ::SendMessageW(window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(::IsWindow(window())) << "closed before the page had saved";

  page_calls(1, "closeWindow", json::array());
  EXPECT_TRUE(pump_until([this] { return window() == nullptr; })) << "the window stayed";
}

TEST_F(HostTest, APageThatNeverSaysItSavedDoesNotKeepTheWindow) {
  close_fallback_ = std::chrono::milliseconds(200);
  open_host();
  fake_webview2_page_loads(1);
  ::PostMessageW(window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(pump_until([this] { return executed("closeWhenSaved"); }));
  EXPECT_TRUE(pump_until([this] { return window() == nullptr; })) << "the window stayed";
}

// A download whose probe waits until the test lets it go.
class CloseTest : public HostTest {
protected:
  CloseTest() : HostTest(runs()) {}
  static fs::path release_file() { return fs::temp_directory_path() / "tolvane-close-test-go"; }
  static json runs() {
    fs::remove(release_file());
    return {{"probe",
             {{"steps",
               {{{"wait_file", text::utf8_from_path(release_file())}},
                {{"out", "|12|320x180|\"T\"\n"}}}},
              {"exit", 0}}},
            {"download", {{"steps", json::array()}, {"exit", 0}}}};
  }
  ~CloseTest() override {
    std::ofstream(release_file()) << "go";
    pump_until([this] { return api_.active_downloads() == 0; });
    fs::remove(release_file());
  }
};

TEST_F(CloseTest, ClosingWithADownloadRunningAsksAndClosesOnceThePageSaysSo) {
  open_host();
  page_calls(1, "download",
             json::array({"https://www.bilibili.com/video/BV1xx411c7mD", false,
                          text::utf8_from_path(folder_.path())}));
  ASSERT_EQ(answer_to(1)["ok"], true);
  ASSERT_TRUE(pump_until([this] { return api_.active_downloads() == 1; }));

  ::PostMessageW(window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(pump_until([] { return executed_text().find("askQuit") != std::string::npos; }))
      << "the page was not asked";
  EXPECT_THAT(executed_text(), ::testing::HasSubstr("'askQuit',[1]"));
  EXPECT_TRUE(::IsWindow(window())) << "closed without asking";

  // The user answered: the page says close.
  page_calls(2, "closeWindow", json::array());
  EXPECT_TRUE(pump_until([this] { return window() == nullptr; })) << "the window stayed";
}

} // namespace
} // namespace tolvane::app
