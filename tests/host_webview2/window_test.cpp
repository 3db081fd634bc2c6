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
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <WebView2.h>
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
  const fs::path present = folder_.path() / "有.mp4";
  std::ofstream(present) << "x";
  const std::string present_path = text::utf8_from_path(present);
  const std::string missing_path = text::utf8_from_path(folder_.path() / "无.mp4");
  // The history holds both: the page may ask only about the history's files.
  const std::string folder = text::utf8_from_path(folder_.path());
  std::ofstream(text::path_from_utf8(ytdlp_.settings(folder).history_file))
      << json::array({{{"path", present_path}, {"folder", folder}},
                      {{"path", missing_path}, {"folder", folder}}})
             .dump();
  open_host();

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

// --- where the window opens --------------------------------------------------------------------

// The program closed and started again: each start a new Api over the same preferences file and a
// new window, as tolvane.exe makes them.
class PlaceTest : public HostTest {
protected:
  ~PlaceTest() override { host_.reset(); } // before the Api it reports to

  Settings settings() const { return ytdlp_.settings(text::utf8_from_path(folder_.path())); }
  fs::path preferences_file() const { return text::path_from_utf8(settings().preferences_file); }
  json kept() const {
    std::ifstream in(preferences_file());
    const json values = json::parse(in, nullptr, false);
    return values.is_object() ? values.value("window", json()) : json();
  }

  void start() {
    host_.reset();
    apis_.push_back(std::make_unique<Api>(settings(), desktop_));
    const int views = fake_webview2_count("navigated");
    host_ = std::make_unique<HostWindow>(
        *apis_.back(), loader_,
        HostOptions{text::utf8_from_path(folder_.path() / "ui.html"), "",
                    text::utf8_from_path(folder_.path() / "WebView2"), close_fallback_});
    ASSERT_TRUE(host_->open());
    ASSERT_TRUE(pump_until([&] { return fake_webview2_count("navigated") == views + 1; }));
  }
  // Closed before its page loaded: at once, as a user's close with nothing to save.
  void close() {
    ::PostMessageW(window(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(pump_until([&] { return window() == nullptr; })) << "the window stayed";
  }

  int scaled(int pixels) const {
    return ::MulDiv(pixels, static_cast<int>(::GetDpiForWindow(window())), 96);
  }
  RECT outer() const {
    RECT rect{};
    ::GetWindowRect(window(), &rect);
    return rect;
  }
  SIZE client() const {
    RECT rect{};
    ::GetClientRect(window(), &rect);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
  }
  // Where the user would drag it: the outer rectangle whose client area is width × height.
  void move_to(int x, int y, int width, int height) {
    RECT rect{0, 0, scaled(width), scaled(height)};
    ::AdjustWindowRectExForDpi(&rect, WS_OVERLAPPEDWINDOW, FALSE, 0, ::GetDpiForWindow(window()));
    ASSERT_TRUE(::SetWindowPos(window(), nullptr, x, y, rect.right - rect.left,
                               rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE));
  }

  std::vector<std::unique_ptr<Api>> apis_; // each start's; downloads may still report to one
};

TEST_F(PlaceTest, TheWindowOpensWhereItWasClosedAndMaximisedWhenItWas) {
  start();
  move_to(150, 120, 900, 700);
  const RECT left_at = outer();
  close();
  EXPECT_EQ(kept(), json({{"x", 150}, {"y", 120}, {"width", 900}, {"height", 700}}));

  start();
  const RECT opened_at = outer();
  EXPECT_EQ(opened_at.left, left_at.left);
  EXPECT_EQ(opened_at.top, left_at.top);
  EXPECT_EQ(opened_at.right, left_at.right);
  EXPECT_EQ(opened_at.bottom, left_at.bottom);
  EXPECT_EQ(client().cx, scaled(900));
  EXPECT_EQ(client().cy, scaled(700));
  EXPECT_EQ(fake_webview2_value("bounds_width"), scaled(900)) << "the view fills it";

  // Maximised when it closed: the next start is maximised too, and returns to the same place.
  ::ShowWindow(window(), SW_MAXIMIZE);
  ASSERT_TRUE(::IsZoomed(window()));
  close();
  EXPECT_EQ(kept(),
            json({{"x", 150}, {"y", 120}, {"width", 900}, {"height", 700}, {"maximized", true}}));
  start();
  EXPECT_TRUE(::IsZoomed(window()));
  ::ShowWindow(window(), SW_RESTORE);
  EXPECT_EQ(outer().left, 150);
  EXPECT_EQ(outer().top, 120);
  EXPECT_EQ(client().cx, scaled(900));
  close();
  EXPECT_EQ(kept(), json({{"x", 150}, {"y", 120}, {"width", 900}, {"height", 700}}));
}

// A place the monitors of now do not show (a monitor unplugged, a smaller screen) comes back onto
// one, as large as it fits there (the rules of the fit: tests/unit/window_place_test.cpp).
TEST_F(PlaceTest, APlaceOffEveryMonitorComesBackOnScreen) {
  const struct {
    const char* name;
    json kept;
    int width, height; // the client size expected, device-independent; 0: the monitor's
  } cases[] = {
      {"far right, above", {{"x", 5000}, {"y", -3000}, {"width", 900}, {"height", 700}}, 900, 700},
      {"larger than it", {{"x", 0}, {"y", 0}, {"width", 9000}, {"height", 7000}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(preferences_file()) << json{{"window", c.kept}}.dump();
    start();
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(
        ::GetMonitorInfoW(::MonitorFromWindow(window(), MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT on = outer();
    const RECT work = monitor.rcWork;
    EXPECT_GE(on.left, work.left);
    EXPECT_GE(on.top, work.top);
    EXPECT_LE(on.right, work.right);
    EXPECT_LE(on.bottom, work.bottom);
    if (c.width > 0) {
      EXPECT_EQ(client().cx, scaled(c.width));
      EXPECT_EQ(client().cy, scaled(c.height));
    } else {
      EXPECT_EQ(on.right - on.left, work.right - work.left);
      EXPECT_EQ(on.bottom - on.top, work.bottom - work.top);
    }
    close();
  }
}

// --- the window's desktop traits -------------------------------------------------------------

// What the window asked of DWM, which under wine keeps nothing: attribute and BOOL value.
std::vector<std::pair<DWORD, BOOL>>& window_attributes() {
  static std::vector<std::pair<DWORD, BOOL>> set;
  return set;
}

HRESULT WINAPI record_window_attribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
  if (size == sizeof(BOOL)) {
    window_attributes().emplace_back(attribute, *static_cast<const BOOL*>(value));
  }
  return S_OK;
}

// The user's choice of light or dark apps (Settings → Personalisation → Colours) in this wine
// prefix's HKCU, as the test sets it; what was there before is put back.
class AppsTheme {
public:
  AppsTheme() { before_ = read(); }
  AppsTheme(const AppsTheme&) = delete;
  AppsTheme& operator=(const AppsTheme&) = delete;
  ~AppsTheme() { before_ ? set(*before_) : remove(); }

  void set(DWORD light) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key, value, REG_DWORD, &light, sizeof light);
  }
  void remove() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, value); }

private:
  static constexpr const wchar_t* key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  static constexpr const wchar_t* value = L"AppsUseLightTheme";
  static std::optional<DWORD> read() {
    DWORD light = 0;
    DWORD size = sizeof light;
    if (::RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_DWORD, nullptr, &light, &size) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return light;
  }
  std::optional<DWORD> before_;
};

constexpr DWORD dark_title_bar = 20; // DWMWA_USE_IMMERSIVE_DARK_MODE

Win32WindowOptions recorded_window_options() {
  Win32WindowOptions options;
  options.set_window_attribute = record_window_attribute;
  return options;
}

// The title bar is dark when the user's apps are, from the start and as soon as the user
// switches (Windows then tells every window "ImmersiveColorSet"); light when never chosen.
TEST(DarkTitleBarTest, FollowsTheUsersChoiceOfDarkApps) {
  AppsTheme theme;
  const struct {
    const char* name;
    std::optional<DWORD> light;
    BOOL dark;
  } cases[] = {{"dark", 0, TRUE}, {"light", 1, FALSE}, {"never chosen", std::nullopt, FALSE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.light ? theme.set(*c.light) : theme.remove();
    window_attributes().clear();
    const Win32Window window(recorded_window_options());
    ASSERT_NE(window.handle(), nullptr);
    ASSERT_FALSE(window_attributes().empty()) << "the title bar was not set";
    EXPECT_EQ(window_attributes().back(), std::make_pair(dark_title_bar, c.dark));
  }

  theme.set(1);
  window_attributes().clear();
  Win32Window window(recorded_window_options());
  const auto setting_changed = [&](const wchar_t* what) {
    ::SendMessageW(window.handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(what));
  };
  theme.set(0);
  setting_changed(L"ImmersiveColorSet");
  EXPECT_EQ(window_attributes().back(), std::make_pair(dark_title_bar, TRUE));
  theme.set(1);
  setting_changed(L"intl"); // another setting: the title bar stays as it is
  EXPECT_EQ(window_attributes().back(), std::make_pair(dark_title_bar, TRUE));
  setting_changed(L"ImmersiveColorSet");
  EXPECT_EQ(window_attributes().back(), std::make_pair(dark_title_bar, FALSE));
}

// Dragged to a monitor of another scale, the window takes the rectangle Windows proposes for it,
// and what fills it follows.
TEST(DpiTest, AScaleChangeTakesTheProposedRectangle) {
  std::vector<RECT> resized;
  Win32WindowOptions options;
  options.resized = [&](const RECT& client) { resized.push_back(client); };
  Win32Window window(std::move(options));
  window.show();
  const struct {
    UINT dpi;
    RECT proposed;
  } cases[] = {{144, {40, 30, 40 + 1100, 30 + 950}},
               {192, {0, 0, 1240, 1000}},
               {96, {200, 100, 200 + 836, 100 + 719}}}; // inside the test's 1280×1024 screen
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dpi);
    resized.clear();
    RECT proposed = c.proposed;
    ::SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                   reinterpret_cast<LPARAM>(&proposed));
    RECT now{};
    ::GetWindowRect(window.handle(), &now);
    EXPECT_EQ(now.left, c.proposed.left);
    EXPECT_EQ(now.top, c.proposed.top);
    EXPECT_EQ(now.right, c.proposed.right);
    EXPECT_EQ(now.bottom, c.proposed.bottom);
    RECT client{};
    ::GetClientRect(window.handle(), &client);
    ASSERT_FALSE(resized.empty()) << "the view was not told";
    EXPECT_EQ(resized.back().right, client.right);
    EXPECT_EQ(resized.back().bottom, client.bottom);
  }
}

// A message box of this process, from another thread: its text is read and OK pressed, as the
// user would; or none comes before stop().
class MessageBoxAnswer {
public:
  MessageBoxAnswer() : thread_([this] { answer(); }) {}
  MessageBoxAnswer(const MessageBoxAnswer&) = delete;
  MessageBoxAnswer& operator=(const MessageBoxAnswer&) = delete;
  ~MessageBoxAnswer() { stop(); }
  void stop() {
    stopped_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  std::string text() const { return text_; }

private:
  static HWND shown_dialog() {
    struct Search {
      DWORD process = ::GetCurrentProcessId();
      HWND found = nullptr;
    } search;
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          wchar_t name[16] = {};
          ::GetClassNameW(window, name, 16);
          if (owner == s->process && ::IsWindowVisible(window) && std::wstring(name) == L"#32770") {
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
  void answer() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stopped_ && std::chrono::steady_clock::now() < deadline) {
      if (const HWND dialog = shown_dialog()) {
        wchar_t text[512] = {};
        ::GetDlgItemTextW(dialog, 0xFFFF, text, 512); // the message box's text
        text_ = os::narrow(text);
        ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20)); // polling, not waiting
    }
  }

  std::atomic<bool> stopped_{false};
  std::string text_;
  std::thread thread_;
};

// The page's process ended or hung: a dialog says so and, once answered, the page comes back (a
// reload, or a new view when the engine itself ended); a helper process of the engine ending is
// the engine's own matter and says nothing.
TEST_F(HostTest, AFailedPageProcessIsSaidAndThePageComesBack) {
  open_host();
  const struct {
    const char* name;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    const char* said; // in the dialog; nullptr: no dialog
    int reloads, views;
  } cases[] = {
      {"gpu", COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED, nullptr, 0, 1},
      {"renderer ended", COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, "重新载入", 1, 1},
      // Last: the new view's handlers join the old ones in the fake.
      {"engine ended", COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, "重新打开", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessageBoxAnswer user;
    fake_webview2_process_fails(c.kind); // returns once the dialog is answered
    user.stop();
    if (c.said == nullptr) {
      EXPECT_EQ(user.text(), "");
    } else {
      EXPECT_THAT(user.text(), ::testing::HasSubstr(c.said));
      EXPECT_THAT(user.text(), ::testing::HasSubstr("正在进行的下载不受影响"));
    }
    EXPECT_EQ(fake_webview2_count("reloaded"), c.reloads);
    EXPECT_TRUE(pump_until([&] { return fake_webview2_value("controllers") == c.views; }));
    EXPECT_TRUE(pump_until([&] { return fake_webview2_count("navigated") == c.views; }))
        << "the page was not shown again";
  }
  EXPECT_TRUE(::IsWindow(window())) << "the window went with the page";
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
