// The history card as the user meets it: clearing that a double click cannot confirm and that
// can be undone, the search field, rows whose file has gone, 打开文件夹, and damaged history and
// preferences files moved aside with a word.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include <unistd.h>

#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

using Json = nlohmann::json;

class HistoryCardTest : public HostTest {
protected:
  // Three downloads in the history file; the second one's file has gone since.
  void SetUp() override {
    HostTest::SetUp();
    fs::create_directories(dir_ / "视频");
    std::ofstream(dir_ / "视频" / "第一集.mp4") << "x";
    std::ofstream(dir_ / "视频" / "歌.mp3") << "x";
    stored_ = Json::array();
    for (const char* name : {"第一集.mp4", "第二集 已删.mp4", "歌.mp3"}) {
      stored_.push_back({{"file", name},
                         {"size", "1.0 MB"},
                         {"time", "12:00"},
                         {"folder", (dir_ / "视频").string()},
                         {"path", (dir_ / "视频" / name).string()}});
    }
    std::ofstream(dir_ / "history.json") << stored_.dump();
    open_window(settings());
    ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 3"));
    // The first rows are drawn before the whole list is there; 清空记录 waits for the whole list.
    ASSERT_TRUE(wait_for_page("!document.querySelector('#clear').disabled"));
  }

  Json saved() const {
    std::ifstream in(dir_ / "history.json");
    return Json::parse(in, nullptr, false);
  }

  bool run(const std::string& body) { return run_in_page(view(), body + " return 1;").ok; }

  Json stored_;
};

TEST_F(HistoryCardTest, DoubleClickOnClearLeavesTheListAndUndoBringsItBack) {
  // A double click as the pointer gives it: both clicks at one point, the second landing on
  // whatever the first one put there.
  const std::string landed = page_json(R"((() => {
    const clear = document.querySelector('#clear');
    const r = clear.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    const click = (t, detail) => {
      for (const type of ['mousedown', 'mouseup', 'click'])
        t.dispatchEvent(new MouseEvent(type, {bubbles: true, detail, clientX: x, clientY: y}));
    };
    click(clear, 1);
    const second = document.elementFromPoint(x, y);
    click(second, 2);
    second.dispatchEvent(new MouseEvent('dblclick', {bubbles: true, detail: 2, clientX: x, clientY: y}));
    // And a click straight on the confirmation at once, as a fast hand might.
    document.querySelector('#clear-confirm').click();
    return second.id || second.tagName;
  })())");
  EXPECT_EQ(page_json("document.querySelectorAll('#history .item').length"), "3") << landed;
  EXPECT_EQ(saved(), stored_);

  // Asked again and confirmed once it takes clicks: the list goes, and is saved empty.
  ASSERT_TRUE(run("if (!document.querySelector('#clear-ask').hidden) "
                  "document.querySelector('#clear-cancel').click();"));
  clear_history();
  EXPECT_TRUE(wait_for_page("!document.querySelector('#history-empty').hidden", page_timer_limit));
  ASSERT_TRUE(spin_until([&] { return saved() == Json::array(); }));
  EXPECT_EQ(page_json("document.querySelector('#clear-undo').hidden"), "false");
  EXPECT_EQ(page_json("document.querySelector('#clear-undo-text').textContent"),
            "\"已清空 3 条记录\"");

  ASSERT_TRUE(run("document.querySelector('#clear-undo-button').click();"));
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 3"));
  EXPECT_TRUE(spin_until([&] { return saved() == stored_; }));
  EXPECT_EQ(page_json("document.querySelector('#clear-undo').hidden"), "true");
  EXPECT_EQ(page_json("document.activeElement.id"), "\"clear\"");
}

TEST_F(HistoryCardTest, SearchFiltersByName) {
  struct Case {
    std::string typed;
    std::vector<std::string> files;
    std::string count;
  };
  const std::vector<Case> cases = {
      {"集", {"第一集.mp4", "第二集 已删.mp4"}, "2 / 3"},
      {" MP3 ", {"歌.mp3"}, "1 / 3"},
      {"没有这个", {}, "0 / 3"},
      {"", {"第一集.mp4", "第二集 已删.mp4", "歌.mp3"}, "3"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(run("const s = document.querySelector('#history-search'); s.value = " +
                    Json(c.typed).dump() + "; s.dispatchEvent(new Event('input'));"));
    EXPECT_EQ(page_json("[...document.querySelectorAll('#history .item .file')]"
                        ".map(f => f.textContent)"),
              Json(c.files).dump())
        << c.typed;
    EXPECT_EQ(page_json("document.querySelector('#count').textContent"), Json(c.count).dump());
    EXPECT_EQ(page_json("document.querySelector('#history-nomatch').hidden"),
              c.files.empty() ? "false" : "true")
        << c.typed;
  }
}

TEST_F(HistoryCardTest, GoneFilesAreMarkedAndOpeningOneSaysSo) {
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item.missing').length === 1"));
  EXPECT_EQ(page_json("document.querySelector('#history .item.missing .file').textContent"),
            "\"第二集 已删.mp4\"");
  EXPECT_EQ(page_json("document.querySelector('#history .item.missing .gone').textContent"),
            "\"文件已移动或删除\"");

  // Opening the gone one tells the user and opens nothing.
  ASSERT_TRUE(run("document.querySelectorAll('#history .item .open-file')[1].click();"));
  EXPECT_TRUE(wait_for_page(
      "document.querySelector('#notice').classList.contains('show') &&"
      "document.querySelector('#notice-text').textContent.includes('文件已移动或删除')"));
  EXPECT_TRUE(desktop_.opened.empty());

  // A file removed while its row shows is found out when it is opened.
  fs::remove(dir_ / "视频" / "歌.mp3");
  ASSERT_TRUE(run("document.querySelectorAll('#history .item .open-file')[2].click();"));
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item.missing').length === 2"));
  ASSERT_TRUE(run("document.querySelectorAll('#history .item .open-file')[0].click();"));
  ASSERT_TRUE(spin_until([&] { return !desktop_.opened.empty(); }));
  EXPECT_EQ(desktop_.opened, std::vector<std::string>{(dir_ / "视频" / "第一集.mp4").string()});
}

TEST_F(HistoryCardTest, OpenFolderShowsTheFileWhereTheDesktopCanElseOpensTheFolder) {
  const std::string first = (dir_ / "视频" / "第一集.mp4").string();
  desktop_.shows_items = true;
  ASSERT_TRUE(run("document.querySelectorAll('#history .item .open-folder')[0].click();"));
  ASSERT_TRUE(spin_until([&] { return !desktop_.shown.empty(); }));
  EXPECT_EQ(desktop_.shown, std::vector<std::string>{first});
  EXPECT_TRUE(desktop_.opened.empty());

  desktop_.shows_items = false;
  ASSERT_TRUE(run("document.querySelectorAll('#history .item .open-folder')[0].click();"));
  ASSERT_TRUE(spin_until([&] { return !desktop_.opened.empty(); }));
  EXPECT_EQ(desktop_.opened, std::vector<std::string>{(dir_ / "视频").string()});
}

// A save that fails (the folder went read-only) is told in the page, with the reason; the file
// on disk keeps the last list that was saved.
TEST_F(HistoryCardTest, AFailingSaveIsShownInThePage) {
  if (::geteuid() == 0) {
    // root writes through read-only folders: make the file's place a folder instead.
    fs::remove(dir_ / "history.json");
    fs::create_directories(dir_ / "history.json" / "busy");
  } else {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  }
  note_notices();
  clear_history();
  EXPECT_TRUE(
      wait_for_page("window.__told.some(t => t.includes('下载记录未能保存'))", page_timer_limit))
      << page_json("window.__told");
  const std::string told =
      page_json("window.__told.filter(t => t.includes('下载记录未能保存')).join('\\n')");
  EXPECT_NE(told.find("无法写入"), std::string::npos) << told;
  EXPECT_NE(told.find("history.json"), std::string::npos) << told;
  fs::permissions(dir_, fs::perms::owner_all);
}

// A history with one entry that is not UTF-8 and a preferences file cut short: both are moved
// aside, the page keeps the good entries and says where the files went.
TEST_F(HostTest, DamagedFilesAreMovedAsideAndThePageSaysWhere) {
  const auto entry = [](const std::string& file) {
    return R"({"file": ")" + file +
           R"(", "size": "1.0 MB", "time": "12:00", "folder": "/v", "path": "/v/)" + file + R"("})";
  };
  const std::string history =
      "[\n" + entry("a.mp4") + ",\n" + entry("\xCA\xD3.mp4") + ",\n" + entry("c.mp4") + "\n]";
  std::ofstream(dir_ / "history.json", std::ios::binary) << history;
  std::ofstream(dir_ / "preferences.json") << "{\"mode\": \"aud";
  open_window(settings());
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 2 && "
                            "!document.querySelector('#clear').disabled"));
  EXPECT_EQ(page_json("[...document.querySelectorAll('#history .item .file')]"
                      ".map(f => f.textContent)"),
            R"(["a.mp4","c.mp4"])");

  std::vector<fs::path> moved;
  for (const auto& entry : fs::directory_iterator(dir_))
    if (entry.path().filename().string().find(".damaged-") != std::string::npos)
      moved.push_back(entry.path());
  ASSERT_EQ(moved.size(), 2u);
  std::sort(moved.begin(), moved.end());
  std::ifstream in(moved[0], std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), history);
  EXPECT_TRUE(wait_for_page("document.querySelector('#notice').classList.contains('show') && "
                            "document.querySelector('#notice-text').textContent.includes(" +
                            Json(moved[0].string()).dump() +
                            ") && "
                            "document.querySelector('#notice-text').textContent.includes(" +
                            Json(moved[1].string()).dump() + ")"))
      << page_json("document.querySelector('#notice-text').textContent");
  // The file in place now holds the two entries, and nothing saved over the damaged ones.
  std::ifstream now(dir_ / "history.json");
  EXPECT_EQ(Json::parse(now, nullptr, false).size(), 2u);
}

// Damage beyond the first screenful: the page's first frame comes from the file's beginning
// while the whole file is still being checked; once the check has moved the file aside, the page
// shows the list that was kept (its count, its last rows) and says where the file went.
TEST_F(HostTest, DamageBeyondTheFirstRowsIsPutRightOnceTheFileIsChecked) {
  std::string history = "[";
  for (int i = 0; i < 60; ++i) {
    const std::string file = i == 50 ? std::string("\xCA\xD3.mp4") : std::to_string(i) + ".mp4";
    history += std::string(i ? "," : "") + "\n " + R"({"file": ")" + file +
               R"(", "size": "1.0 MB", "time": "12:00", "folder": "/v", "path": "/v/)" + file +
               R"("})";
  }
  history += "\n]";
  std::ofstream(dir_ / "history.json", std::ios::binary) << history;
  open_window(settings());
  ASSERT_TRUE(
      wait_for_page("document.querySelector('#count').textContent === '59' && "
                    "document.querySelector('#notice-text').textContent.includes('.damaged-')"))
      << page_json("document.querySelector('#count').textContent");
  ASSERT_TRUE(run_in_page(view(), "const box = document.getElementById('history-box');"
                                  "box.scrollTop = box.scrollHeight;"
                                  "box.dispatchEvent(new Event('scroll')); return 1;")
                  .ok);
  EXPECT_TRUE(wait_for_page("(() => { const f = [...document.querySelectorAll('#history .item')];"
                            " const last = f[f.length - 1];"
                            " return last.getAttribute('aria-posinset') === '59' &&"
                            " last.querySelector('.file').textContent === '59.mp4' &&"
                            " f.some((li) => li.querySelector('.file').textContent === '51.mp4' &&"
                            " li.getAttribute('aria-posinset') === '51'); })()"))
      << page_json(
             "[...document.querySelectorAll('#history .item')].map((li) => "
             "li.getAttribute('aria-posinset') + ' ' + li.querySelector('.file').textContent)");
}

} // namespace
} // namespace tolvane::testing_host
