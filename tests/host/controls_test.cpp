// The page's own controls as a user drives them, each checked where its effect lands: the
// argument vector the fake yt-dlp records, the files on disk, and the page after a restart. One
// table of control → command line → preferences file → form after a restart; the history's
// clear and undo, and a download that ends before the history has loaded, across a restart; one
// percentage wherever a row shows it; an address confirmed while another is being started.
#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;
using testing_support::FakeYtdlp;

// What a person's hand does, as DOM events on the real elements: a click, a choice in a list or
// text in a field (input, then change, as the browser sends them when the field is left), a key.
constexpr const char* user_js = R"js(
  const user = {
    click(selector) { document.querySelector(selector).click(); },
    enter(selector, value) {
      const f = document.querySelector(selector);
      f.focus();
      f.value = value;
      f.dispatchEvent(new Event('input', {bubbles: true}));
      f.dispatchEvent(new Event('change', {bubbles: true}));
    },
    key(selector, key) {
      document.querySelector(selector).dispatchEvent(
          new KeyboardEvent('keydown', {key, bubbles: true, cancelable: true}));
    },
  };
)js";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool holds_run(const std::vector<std::string>& call, const std::vector<std::string>& run) {
  return std::search(call.begin(), call.end(), run.begin(), run.end()) != call.end();
}

class ControlsTest : public HostTest {
protected:
  // "{dir}" in a case's texts stands for this test's folder.
  std::string here(const std::string& text) const { return replaced(text, "{dir}", dir_.string()); }

  void as_user(const std::string& steps) {
    const ScriptResult r = run_in_page(view(), std::string(user_js) + here(steps) + " return 1;");
    ASSERT_TRUE(r.ok) << r.error << "\n" << steps;
  }

  // Once the page has applied the stored preferences (their default folder is its placeholder),
  // a change is saved.
  bool preferences_applied() {
    return wait_for_page("document.querySelector('#outdir').placeholder.startsWith('默认：/')");
  }

  // The address typed into its field and Enter pressed, as a user starts a download.
  void start(const std::string& address) {
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
    as_user("user.enter('#url', " + json(address).dump() + "); user.key('#url', 'Enter');");
  }

  // The window closed and the program started again on the same files: a new Api reading them,
  // a new window loading the page.
  void restart(const Settings& s) {
    gtk_widget_destroy(GTK_WIDGET(window_->window()));
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
    // Leaked as the harness leaks them: a worker may still report through them.
    window_.release();
    api_.release();
    open_window(s);
  }

  static json file_json(const std::string& path) {
    std::ifstream in(path);
    return json::parse(in, nullptr, false);
  }
};

// ---------- the form's controls ----------

struct ControlCase {
  const char* name;
  json stored;                     // preferences.json before the first start (null: none)
  std::string chooser;             // what the desktop's choosers answer ("{dir}" allowed)
  std::string act;                 // what the user does, as user.* calls
  std::vector<std::string> asked;  // a run of arguments in the download's argument vector
  std::vector<std::string> absent; // arguments that must not be in it
  json remembered;                 // members of preferences.json afterwards
  std::string restored;            // true in the page after a restart
  friend void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }
};

const std::string any_video = "bv*[vcodec^=avc1]+ba[ext=m4a]/bv*[ext=mp4]+ba[ext=m4a]/bv*+ba/b";

// Add a row for each new control that changes what the host is asked to do.
const ControlCase control_cases[] = {
    {"SoundOnly",
     nullptr,
     "",
     "user.click('label[for=mode-audio]');",
     {"-x", "--audio-format", "mp3"},
     {"-f"},
     {{"mode", "audio"}},
     "document.querySelector('#mode-audio').checked"},
    {"VideoAfterSoundOnly",
     {{"mode", "audio"}},
     "",
     "user.click('label[for=mode-video]');",
     {"-f", any_video, "--merge-output-format", "mp4"},
     {"-x"},
     {{"mode", "video"}},
     "document.querySelector('#mode-video').checked"},
    {"ChosenFolder",
     nullptr,
     "{dir}/选的 文件夹",
     "user.click('#pick');",
     {"-o", "{dir}/选的 文件夹/%(title)s.%(ext)s"},
     {},
     {{"folder", "{dir}/选的 文件夹"}},
     "document.querySelector('#outdir').value === '{dir}/选的 文件夹'"},
    {"TypedFolder",
     nullptr,
     "",
     "user.enter('#outdir', '{dir}/打的');",
     {"-o", "{dir}/打的/%(title)s.%(ext)s"},
     {},
     {{"folder", "{dir}/打的"}},
     "document.querySelector('#outdir').value === '{dir}/打的'"},
    {"Quality",
     nullptr,
     "",
     "user.enter('#quality', '480');",
     {"-f", "bv*[vcodec^=avc1][height<=480]+ba[ext=m4a]/bv*[ext=mp4][height<=480]+ba[ext=m4a]/"
            "bv*[height<=480]+ba/b[height<=480]"},
     {},
     {{"quality", "480"}},
     "document.querySelector('#quality').value === '480'"},
    {"BrowserCookies",
     nullptr,
     "",
     "user.enter('#cookies', 'chromium');",
     {"--cookies-from-browser", "chromium"},
     {"--cookies"},
     {{"cookies", "chromium"}},
     "document.querySelector('#cookies').value === 'chromium'"},
    {"CookiesFile",
     nullptr,
     "{dir}/cookies.txt",
     "user.enter('#cookies', 'file');",
     {"--cookies", "{dir}/cookies.txt"},
     {"--cookies-from-browser"},
     {{"cookies", "file"}, {"cookiesFile", "{dir}/cookies.txt"}},
     "document.querySelector('#cookie-file').textContent === '{dir}/cookies.txt'"},
    {"SubtitlesBeside",
     nullptr,
     "",
     "user.enter('#subtitles', 'srt');",
     {"--write-subs", "--sub-langs", "all,-danmaku", "--convert-subs", "srt"},
     {"--embed-subs"},
     {{"subtitles", "srt"}},
     "document.querySelector('#subtitles').value === 'srt'"},
    {"CoverInside",
     nullptr,
     "",
     "user.enter('#cover', 'embed');",
     {"--embed-thumbnail", "--convert-thumbnails", "jpg"},
     {"--write-thumbnail"},
     {{"cover", "embed"}},
     "document.querySelector('#cover').value === 'embed'"},
    // The danmaku's own run after the video is ExtrasTest's.
    // What the limit does to waiting downloads is RowsTest's; here, that it is kept.
    {"QueueLimit",
     nullptr,
     "",
     "user.enter('#parallel', '1');",
     {},
     {},
     {{"maxParallel", 1}},
     "document.querySelector('#parallel').value === '1'"},
};

class ControlTableTest : public ControlsTest, public ::testing::WithParamInterface<ControlCase> {
protected:
  // The argument vector of the last download the fake was asked for (its probe apart).
  std::vector<std::string> last_download(const FakeYtdlp& fake, std::size_t downloads) {
    std::vector<std::string> last;
    EXPECT_TRUE(spin_until([&] {
      std::size_t seen = 0;
      for (const auto& call : fake.calls()) {
        if (std::find(call.begin(), call.end(), "-o") != call.end()) {
          ++seen;
          last = call;
        }
      }
      return seen == downloads;
    })) << "no download call number "
        << downloads;
    return last;
  }

  void expect_asked(const std::vector<std::string>& call, const ControlCase& c) {
    std::vector<std::string> asked;
    for (const auto& a : c.asked) {
      asked.push_back(here(a));
    }
    EXPECT_TRUE(holds_run(call, asked)) << testing::PrintToString(call);
    for (const auto& a : c.absent) {
      EXPECT_THAT(call, testing::Not(testing::Contains(a)));
    }
  }

  // The row's download has ended, so that nothing runs into the restart.
  void wait_ended(long long id) {
    ASSERT_TRUE(wait_for_page("(r => r && ['done', 'error', 'exists'].includes(r.dataset.state))"
                              "(document.querySelector('#rows .row[data-id=\"" +
                              std::to_string(id) + "\"]'))"));
  }
};

TEST_P(ControlTableTest, ReachesTheCommandLineAndIsThereAfterARestart) {
  const ControlCase& c = GetParam();
  // Every download ends at once: only its command line matters here.
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"out", "|1|1x1|T\n"}}}}, {"exit", 0}}},
                      {"download", {{"steps", json::array()}, {"exit", 1}}}});
  const Settings s = fake.settings((dir_ / "默认").string());
  if (!c.stored.is_null()) {
    std::ofstream(s.preferences_file) << c.stored.dump();
  }
  std::ofstream(dir_ / "cookies.txt") << "# Netscape HTTP Cookie File\n";
  desktop_.chooser_answer = here(c.chooser);
  desktop_.file_chooser_answer = here(c.chooser);
  open_window(s);
  ASSERT_TRUE(preferences_applied());

  as_user(c.act);
  json remembered = json::parse(here(c.remembered.dump()));
  const auto kept = [&] {
    const json now = file_json(s.preferences_file);
    for (const auto& [key, value] : remembered.items()) {
      if (!now.is_object() || !now.contains(key) || now[key] != value) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(spin_until(kept)) << file_json(s.preferences_file).dump();
  start("BV1ab2cd3ef4");
  expect_asked(last_download(fake, 1), c);
  wait_ended(1);

  // The next start shows the choice and asks for the same.
  restart(s);
  ASSERT_TRUE(preferences_applied());
  EXPECT_TRUE(wait_for_page(here(c.restored))) << here(c.restored);
  start("BV1ab2cd3ef4");
  expect_asked(last_download(fake, 2), c);
  wait_ended(1);
}

INSTANTIATE_TEST_SUITE_P(Controls, ControlTableTest, ::testing::ValuesIn(control_cases),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                           return std::string(info.param.name);
                         });

// ---------- the history across a restart ----------

json stored_history(const fs::path& dir) {
  json items = json::array();
  for (const char* name : {"旧一.mp4", "旧二.mp3"}) {
    items.push_back({{"file", name},
                     {"size", "1.0 MB"},
                     {"time", "12:00:00"},
                     {"folder", dir.string()},
                     {"path", (dir / name).string()}});
  }
  return items;
}

std::vector<std::string> saved_files(const json& history) {
  std::vector<std::string> files;
  if (history.is_array()) {
    for (const auto& item : history) {
      files.push_back(item.value("file", ""));
    }
  }
  return files;
}

TEST_F(ControlsTest, ClearAndItsUndoAreWhatTheNextStartShows) {
  struct Case {
    const char* name;
    bool download_after_clear; // one that was running finishes after the clear
    bool undo;
    std::string files; // the history after a restart, top first
  };
  const Case cases[] = {
      {"cleared", false, false, ""},
      {"cleared, then undone", false, true, "旧一.mp4|旧二.mp3"},
      {"cleared, a download finished, then undone", true, true, "新.mp4|旧一.mp4|旧二.mp3"},
  };
  const std::string release = (dir_ / "release").string();
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"out", "|1|1x1|新\n"}}}}, {"exit", 0}}},
                      {"download",
                       {{"steps",
                         {{{"out", "[download] Destination: {dir}/新.mp4\n"}},
                          {{"wait_file", release}},
                          {{"create", "新.mp4"}, {"size", 1048576}},
                          {{"out", "[download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s\n"}}}},
                        {"exit", 0}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings s = settings();
    s.ytdlp = fake.program().string();
    std::ofstream(s.history_file) << stored_history(dir_).dump();
    const auto stored = fs::last_write_time(s.history_file);
    if (window_) {
      restart(s);
    } else {
      open_window(s);
    }
    ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 2"));
    // The first rows are drawn before the whole list is there; 清空记录 waits for the whole list.
    ASSERT_TRUE(wait_for_page("!document.querySelector('#clear').disabled"));
    if (c.download_after_clear) {
      ASSERT_TRUE(preferences_applied());
      start("BV1ab2cd3ef4");
      ASSERT_TRUE(wait_for_page("document.querySelector('#rows .row[data-state=\"running\"]')"));
    }
    // 撤销 is offered for a few seconds: it is clicked from inside the page, at once or the
    // moment the download's row is done, so that a busy machine cannot let the offer go first.
    const std::string undo = "document.querySelector('#clear-undo-button').click();";
    const std::string undo_when_done = R"js(
      const row = document.querySelector('#rows .row');
      window.__rowWatch = new MutationObserver((_, watch) => {
        if (row.dataset.state !== 'done') return;
        watch.disconnect();
        )js" + undo + R"js(
      }).observe(row, {attributes: true, attributeFilter: ['data-state']});)js";
    clear_history(!c.undo ? "" : c.download_after_clear ? undo_when_done : undo);
    if (c.download_after_clear) {
      ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 0",
                                page_timer_limit));
      std::ofstream(release) << "go";
    }
    // The last save is waited for: one written after the stored list (which the undone list
    // equals), so that the restart cuts off no save still on its way.
    const std::size_t kept =
        c.files.empty() ? 0 : std::count(c.files.begin(), c.files.end(), '|') + 1;
    EXPECT_TRUE(spin_until(
        [&] {
          const json now = file_json(s.history_file);
          return now.is_array() && now.size() == kept &&
                 fs::last_write_time(s.history_file) > stored;
        },
        page_timer_limit))
        << file_json(s.history_file).dump();
    restart(s);
    EXPECT_TRUE(wait_for_page("[...document.querySelectorAll('#history .item .file')]"
                              ".map(e => e.textContent).join('|') === " +
                              json(c.files).dump()))
        << page_json("[...document.querySelectorAll('#history .item .file')]"
                     ".map(e => e.textContent).join('|')");
    EXPECT_EQ(page_json("document.querySelector('#count').textContent"),
              json(std::to_string(kept)).dump());
  }
}

// The host's answers to the page's historyRows held back until the test lets them go: a slow
// disk, as the page meets it. Installed at document start after the bridge's own script.
constexpr const char* hold_history_js = R"js(
(() => {
  const handler = window.webkit.messageHandlers.tolvane;
  const post = handler.postMessage.bind(handler);
  const held = [];
  handler.postMessage = (message) => {
    const answer = post(message);
    if (!message || message.op !== 'historyRows' || window.__historyLetGo) return answer;
    return new Promise((resolve, reject) => { held.push(() => answer.then(resolve, reject)); });
  };
  window.__answerHistory = () => {
    window.__historyLetGo = true;
    held.splice(0).forEach((release) => release());
  };
})();
)js";

TEST_F(ControlsTest, ADownloadThatEndsBeforeTheHistoryLoadsIsKept) {
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"out", "|1|1x1|先到\n"}}}}, {"exit", 0}}},
                      {"download",
                       {{"steps",
                         {{{"out", "[download] Destination: {dir}/先到.mp4\n"}},
                          {{"create", "先到.mp4"}, {"size", 1048576}},
                          {{"out", "[download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s\n"}}}},
                        {"exit", 0}}}});
  const Settings s = fake.settings((dir_ / "默认").string());
  std::ofstream(s.history_file) << stored_history(dir_).dump();
  open_window(s);
  WebKitUserScript* hold =
      webkit_user_script_new(hold_history_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view()), hold);
  webkit_user_script_unref(hold);
  webkit_web_view_reload(view());
  ASSERT_TRUE(wait_for_page("typeof window.__answerHistory === 'function' &&"
                            " typeof window.setProgress === 'function'"));
  ASSERT_TRUE(preferences_applied());

  start("BV1ab2cd3ef4");
  ASSERT_TRUE(wait_for_page("(r => r && r.dataset.state === 'done')"
                            "(document.querySelector('#rows .row[data-id=\"1\"]'))"));
  // On top of the stored list's first rows, which the host handed the page with it.
  ASSERT_TRUE(wait_for_page("[...document.querySelectorAll('#history .item .file')]"
                            ".map(e => e.textContent).join('|') === '先到.mp4|旧一.mp4|旧二.mp3'"));
  // The host keeps the history: the finish is on top of the stored list on disk before the page
  // has that list, and nothing of the stored list is lost.
  const std::vector<std::string> all{"先到.mp4", "旧一.mp4", "旧二.mp3"};
  EXPECT_EQ(saved_files(file_json(s.history_file)), all);

  ASSERT_TRUE(run_in_page(view(), "window.__answerHistory(); return 1;").ok);
  // The host's list has the finish too: it is shown once.
  EXPECT_TRUE(wait_for_page("[...document.querySelectorAll('#history .item .file')]"
                            ".map(e => e.textContent).join('|') === '先到.mp4|旧一.mp4|旧二.mp3'"));
  EXPECT_EQ(saved_files(file_json(s.history_file)), all);
  restart(s);
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 3"));
}

// The page's addItem held back (a page busy drawing a long list).
constexpr const char* hold_finishes_js = R"js(
(() => {
  window.__holdInstalled = true;
  const wrap = (name, wrapper) => {
    let real;
    Object.defineProperty(window, name, {
      configurable: true,
      get: () => (...args) => wrapper(real, args),
      set: (f) => { real = f; },
    });
  };
  wrap('addItem', (real, args) => {
    window.__itemHeld = args[0].file;
  });
})();
)js";

// A finish with a 20,000-entry history is on disk before the page hears of it, and a close right
// after it (the page not yet told) loses nothing: the next start finds it on top.
TEST_F(ControlsTest, AFinishIsOnDiskBeforeThePageHearsOfItAndACloseKeepsIt) {
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"out", "|1|1x1|最后一个\n"}}}}, {"exit", 0}}},
                      {"download",
                       {{"steps",
                         {{{"out", "[download] Destination: {dir}/最后一个.mp4\n"}},
                          {{"create", "最后一个.mp4"}, {"size", 1048576}}}},
                        {"exit", 0}}}});
  const Settings s = fake.settings((dir_ / "默认").string());
  json stored = json::array();
  for (int i = 0; i < 20000; ++i) {
    const std::string name = "旧 " + std::to_string(i) + ".mp4";
    stored.push_back({{"file", name},
                      {"size", "1.0 MB"},
                      {"time", "12:00:00"},
                      {"folder", dir_.string()},
                      {"path", (dir_ / name).string()}});
  }
  std::ofstream(s.history_file) << stored.dump();
  open_window(s);
  WebKitUserScript* hold =
      webkit_user_script_new(hold_finishes_js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view()), hold);
  webkit_user_script_unref(hold);
  webkit_web_view_reload(view());
  // A long list on a busy machine: generous deadlines.
  ASSERT_TRUE(wait_for_page("window.__holdInstalled && typeof window.setProgress === 'function' "
                            "&& !document.querySelector('#clear').disabled",
                            page_timer_limit));
  ASSERT_TRUE(preferences_applied());

  start("BV1ab2cd3ef4");
  ASSERT_TRUE(wait_for_page("window.__itemHeld === '最后一个.mp4'", page_timer_limit))
      << page_json("document.querySelector('#rows').textContent");
  // The page has not taken the item yet: the host wrote it.
  std::vector<std::string> files = saved_files(file_json(s.history_file));
  ASSERT_EQ(files.size(), 20001u);
  EXPECT_EQ(files.front(), "最后一个.mp4");
  ASSERT_TRUE(spin_until([&] { return api_->active_downloads() == 0; }));

  gtk_window_close(window_->window());
  // Nothing of the page's is pending: the window closes at once (it may be gone before the page
  // could be asked anything more).
  ASSERT_TRUE(spin_until([&] { return window_->closed(); }, std::chrono::seconds(60)));
  files = saved_files(file_json(s.history_file));
  ASSERT_EQ(files.size(), 20001u);
  EXPECT_EQ(files.front(), "最后一个.mp4");
  EXPECT_EQ(files.back(), "旧 19999.mp4");

  restart(s);
  EXPECT_TRUE(wait_for_page("document.querySelector('#history .item .file').textContent === "
                            "'最后一个.mp4' && document.querySelector('#count').textContent === "
                            "'20001'",
                            page_timer_limit));
}

// Two addresses pasted and confirmed in one breath: the second press lands while the first is
// still being started, and must start its own address, not vanish with the field left as it was.
TEST_F(ControlsTest, AnAddressConfirmedWhileAnotherStartsIsStartedToo) {
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"out", "|1|1x1|T\n"}}}}, {"exit", 0}}},
                      {"download", {{"steps", json::array()}, {"exit", 0}}}});
  open_window(fake.settings((dir_ / "默认").string()));
  ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
  const std::vector<std::string> addresses{"BV1aa1aa1aa1", "BV1bb1bb1bb1"};
  as_user("user.enter('#url', '" + addresses[0] + "'); user.key('#url', 'Enter');" +
          "user.enter('#url', '" + addresses[1] + "'); user.key('#url', 'Enter');" +
          // The same address again at once is a double press, not a third download.
          "user.key('#url', 'Enter');");
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#rows .row').length === 2 &&"
                            " document.querySelector('#url').value === ''"));
  const auto downloads_of = [&](const std::string& address) {
    const auto calls = fake.calls();
    return std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
      // The address goes last, as the video page's address the host makes of the id.
      return !call.empty() && call.back() == "https://www.bilibili.com/video/" + address &&
             std::find(call.begin(), call.end(), "--progress") != call.end();
    });
  };
  for (const auto& address : addresses) {
    EXPECT_TRUE(spin_until([&] { return downloads_of(address) == 1; }))
        << address << "\n"
        << json(fake.calls()).dump();
  }
  EXPECT_EQ(page_json("document.querySelectorAll('#rows .row').length"), "2");
}

// ---------- one percentage per row ----------

// A download that reports one stream percentage (after `streams` destination lines) and holds.
json holding_at(const std::string& name, int streams, const std::string& percent,
                const std::string& release) {
  json steps = json::array();
  for (int i = 0; i < streams; ++i) {
    steps.push_back(
        {{"out", "[download] Destination: {dir}/" + name + ".f" + std::to_string(i) + ".mp4\n"}});
  }
  steps.push_back({{"out", "[download]  " + percent + "% of 10.00MiB at 1.50MiB/s ETA 00:06\n"}});
  steps.push_back({{"wait_file", release}});
  return {{"steps", steps}, {"exit", 1}};
}

TEST_F(ControlsTest, ARowShowsOnePercentageInEveryPlace) {
  struct Case {
    const char* address;
    bool audio;
    int streams;
    const char* percent; // of the stream, as yt-dlp prints it
    const char* shown;   // the row's value, rounded to the nearest, halves to even
  };
  const Case cases[] = {
      {"BV1aa1aa1aa1", false, 1, "30.0", "18"}, // 18.5
      {"BV1bb1bb1bb1", false, 2, "50.0", "72"}, // 72.5
      // Sound only: the host's 9.5 ("… 10%"), on the whole width 14.
      {"BV1cc1cc1cc1", true, 1, "10.0", "14"},
      // A percentage behind the bar's: RowsTest.TheBarNeverGoesBackAndSoundOnlyUsesTheWholeWidth.
  };
  const std::string release = (dir_ / "release").string();
  json by_address = json::object();
  for (const Case& c : cases) {
    by_address[c.address] = {{"probe", {{"steps", {{{"out", "|1|1x1|T\n"}}}}, {"exit", 0}}},
                             {"download", holding_at(c.address, c.streams, c.percent, release)}};
  }
  FakeYtdlp fake(json{{"by_address", by_address}});
  open_window(fake.settings((dir_ / "默认").string()));
  ASSERT_TRUE(preferences_applied());
  long long id = 0;
  for (const Case& c : cases) {
    as_user(std::string("user.click('label[for=mode-") + (c.audio ? "audio" : "video") + "]');");
    start(c.address);
    ++id;
    SCOPED_TRACE(c.address);
    const std::string row =
        "document.querySelector('#rows .row[data-id=\"" + std::to_string(id) + "\"]')";
    ASSERT_TRUE(
        wait_for_page(row + " && " + row + ".querySelector('.eta').textContent === '00:06'"));
    // The label, the bar's value and spoken text, the headline and the detail line.
    const std::string places = page_json("(r => { const t = r.querySelector('.track');"
                                         " const tail = s => (s.match(/(\\d+)%$/) || ['', '?'])[1];"
                                         " return [r.querySelector('.pct').textContent,"
                                         " t.getAttribute('aria-valuenow') + '%',"
                                         " t.getAttribute('aria-valuetext').split(' ')[0],"
                                         " tail(r.querySelector('.phase').textContent) + '%',"
                                         " tail(r.querySelector('.detail').textContent) + '%'];"
                                         " })(" +
                                         row + ")");
    const std::string p = std::string(c.shown) + "%";
    EXPECT_EQ(json::parse(places), json({p, p, p, p, p})) << places;
    // A screen reader hears the percentage once.
    EXPECT_EQ(page_json(row + ".querySelector('.track').getAttribute('aria-valuetext')"
                              ".match(/\\d+%/g).length"),
              "1")
        << page_json(row + ".querySelector('.track').getAttribute('aria-valuetext')");
  }
  std::ofstream(release) << "go";
}

} // namespace
} // namespace tolvane::testing_host
