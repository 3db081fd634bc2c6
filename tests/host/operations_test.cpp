// Every operation in the table of page operations, called from the real page through window.api
// as the page's own script calls it, reaches its Api member and answers.
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "bridge/page_operations.h"
#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

using Json = nlohmann::json;

// One window and one temporary folder serve the whole run, so state carries over from case to
// case: history.json, preferences.json and what desktop_ has recorded. cases() maps each operation
// name to a page call, the answer it must give and a check of the effects on the host. The test
// walks bridge::page_operations() and takes the matching case out of the map, so the order of the
// calls is that of the operations table, not that of the entries in cases().
class OperationsTest : public HostTest {
protected:
  // The call is a JavaScript expression, since the test puts it straight after "return await ". A
  // case that needs several steps therefore wraps them in an async function called on the spot. A
  // nullptr answer means JSON null.
  struct Case {
    std::string call;                           // the page's call, awaited
    Json answer;                                // what the page's Promise gives
    // Gets the fixture as an argument, so the lambdas need to capture only local values such as
    // items. It runs after the answer has been compared, even when that comparison failed.
    std::function<void(OperationsTest&)> check; // what the host did
  };

  // Callers that build a script pass the result through Json(...).dump(), which turns the path
  // into a quoted and escaped JavaScript string.
  std::string in_dir(const std::string& name) const { return (dir_ / name).string(); }

  // Input and expected output of the historyRows case. The search 'επ' matches the first name,
  // whose capitals are lower-cased, and the third, so matches is 2. With one match skipped and one
  // row asked for, the answer holds only the third row, rows_list()[2].
  Json rows_list() const {
    Json list = Json::array();
    for (const char* name : {"ΕΠΟΣ 第一集.mp4", "别的.mp4", "επος 第二集.mp4"}) {
      list.push_back({{"file", name},
                      {"size", "1.0 MB"},
                      {"time", "12:00:00"},
                      {"folder", in_dir("")},
                      {"path", in_dir(name)}});
    }
    // Lacks size, time, folder and path, so it is left out of the count: four entries are saved,
    // yet the case expects a total of 3.
    list.push_back({{"file", "第三集 without the other fields.mp4"}});
    return list;
  }

  // Not only a table: it also writes a.mp4, which existingPaths must report as true beside the
  // b.mp4 that no case creates. The calls have the paths under dir_ written into them, so dir_
  // must be set before this runs.
  std::map<std::string, Case> cases() {
    std::ofstream(dir_ / "a.mp4") << "x";
    // The field "z", with a nested array and a null, is none of those the page draws. Comparing
    // whole entries after saving, loading, undoing and removing shows that such extra fields
    // survive unchanged.
    const Json items = Json::parse(R"([{"file": "第一集.mp4", "size": "1.0 MB", "z": [1, null]}])");
    Json kept_and_gone = items;
    // The entry to be removed goes in front. Once it is gone the file must equal items exactly,
    // which also shows that an entry without a path is not taken along.
    kept_and_gone.insert(kept_and_gone.begin(),
                         Json{{"file", "gone.mp4"}, {"path", in_dir("gone.mp4")}});
    return {
        {"download",
         {"window.api.download('not an id', false, " + Json(in_dir("new folder")).dump() + ")",
          Json{{"ok", false}, {"msg", "无法识别的视频标识: not an id"}},
          // A refused request makes no folder.
          [](OperationsTest& t) { EXPECT_FALSE(fs::exists(t.dir_ / "new folder")); }}},
        {"downloadPart",
         {"window.api.downloadPart('BV1xx411c7mD', false, " + Json(in_dir("parts")).dump() + ", 0)",
          Json{{"ok", false}, {"msg", "没有这个分P（编号 0）"}},
          [](OperationsTest& t) { EXPECT_FALSE(fs::exists(t.dir_ / "parts")); }}},
        // The rows the page draws: of the entries with the page's five fields, the matches of a
        // lower-cased search in the file names, from a position on.
        {"historyRows",
         {"(async () => { await window.api.saveHistory(" + rows_list().dump() +
              "); return window.api.historyRows(1, 1, 'επ'); })()",
          Json{{"total", 3}, {"matches", 2}, {"rows", Json::array({rows_list()[2]})}},
          [](OperationsTest&) {}}},
        {"pickFolder", {"window.api.pickFolder()", Json("/chosen/文件夹"), [](OperationsTest&) {}}},
        // The folder of an entry of the history.
        {"openFolder",
         {"window.api.openFolder(" + Json(in_dir("folder")).dump() + ")", nullptr,
          [](OperationsTest& t) {
            // The whole list is compared, so opening the folder twice or opening something else as
            // well fails too. This relies on the loop emptying the list before each call.
            EXPECT_EQ(t.desktop_.opened, std::vector<std::string>{t.in_dir("folder")});
          }}},
        {"openFile",
         {"window.api.openFile(" + Json(in_dir("a.mp4")).dump() + ")", nullptr,
          [](OperationsTest& t) {
            EXPECT_EQ(t.desktop_.opened, std::vector<std::string>{t.in_dir("a.mp4")});
          }}},
        {"showItem",
         {"window.api.showItem(" + Json(in_dir("a.mp4")).dump() + ", " +
              Json(in_dir("folder")).dump() + ")",
          nullptr,
          [](OperationsTest& t) {
            // This desktop's file manager shows no items: the folder opens.
            EXPECT_EQ(t.desktop_.opened, std::vector<std::string>{t.in_dir("folder")});
          }}},
        {"notify",
         {"window.api.notify('✅ 下载完成', '第一集.mp4 · 1.0 MB')", true,
          [](OperationsTest& t) {
            // Unlike opened, this list is not emptied between cases, so a notification from an
            // earlier case would fail here. The extra parentheses keep the comma in the pair's
            // template arguments from splitting the macro's arguments.
            EXPECT_EQ(t.desktop_.notified, (std::vector<std::pair<std::string, std::string>>{
                                               {"✅ 下载完成", "第一集.mp4 · 1.0 MB"}}));
          }}},
        {"existingPaths",
         {"window.api.existingPaths([" + Json(in_dir("a.mp4")).dump() + ", " +
              Json(in_dir("b.mp4")).dump() + "])",
          Json::array({true, false}), [](OperationsTest&) {}}},
        {"saveHistory",
         {"window.api.saveHistory(" + items.dump() + ")", nullptr,
          [items](OperationsTest& t) {
            // Read as soon as the page has its answer, so the host must have written the file
            // before answering. The lambda holds its own copy of items because it runs after
            // cases() has returned.
            EXPECT_EQ(Json::parse(std::ifstream(t.dir_ / "history.json")), items);
          }}},
        {"loadHistory",
         {"(async () => { await window.api.saveHistory(" + items.dump() +
              "); return window.api.loadHistory(); })()",
          items, [](OperationsTest&) {}}},
        {"clearHistory",
         {"(async () => { await window.api.saveHistory(" + items.dump() +
              "); return window.api.clearHistory(); })()",
          1,
          [](OperationsTest& t) {
            // Clearing must leave a file with an empty array. A missing or empty file would make
            // the parse throw.
            EXPECT_EQ(Json::parse(std::ifstream(t.dir_ / "history.json")), Json::array());
          }}},
        {"undoClearHistory",
         {"(async () => { await window.api.saveHistory(" + items.dump() +
              "); await window.api.clearHistory(); return window.api.undoClearHistory(); })()",
          1,
          [items](OperationsTest& t) {
            EXPECT_EQ(Json::parse(std::ifstream(t.dir_ / "history.json")), items);
          }}},
        {"removeHistoryEntry",
         {"(async () => { await window.api.saveHistory(" + kept_and_gone.dump() +
              "); return window.api.removeHistoryEntry(" + Json(in_dir("gone.mp4")).dump() +
              "); })()",
          true,
          [items](OperationsTest& t) {
            EXPECT_EQ(Json::parse(std::ifstream(t.dir_ / "history.json")), items);
          }}},
        {"damagedFiles", {"window.api.damagedFiles()", Json::array(), [](OperationsTest&) {}}},
        {"cancel",
         {"window.api.cancel(5)",
          Json{{"ok", false}, {"msg", "没有这个正在进行或排队的下载（编号 5）"}},
          [](OperationsTest&) {}}},
        // No such download: nothing to remove.
        {"dismiss", {"window.api.dismiss(5)", nullptr, [](OperationsTest&) {}}},
        {"setMaxParallel", {"window.api.setMaxParallel(20)", Json(8), [](OperationsTest&) {}}},
        {"quit",
         {"window.api.quit()", nullptr,
          [](OperationsTest& t) {
            // Quitting admits nothing new.
            const ScriptResult r = run_in_page(
                t.view(), "return await window.api.download('BV1ab2cd3ef4', false, '');");
            // This is a second call, made from the check itself, because the refusal shows only
            // once quit has been answered. Only a part of the message is looked for, anywhere in
            // the answer.
            EXPECT_NE(r.json.find("正在退出"), std::string::npos) << r.json;
          }}},
        // Not awaited: the window may be gone before its answer could come back.
        // Called after this call's answer has left the page: a window closed first would take
        // the answer with it.
        {"closeWindow",
         {"(setTimeout(() => window.api.closeWindow(), 0), null)", nullptr,
          [](OperationsTest& t) { EXPECT_TRUE(spin_until([&] { return t.window_->closed(); })); }}},
        {"loadPreferences",
         {"window.api.loadPreferences()",
          Json{{"values",
                {{"folder", ""},
                 {"mode", "video"},
                 {"cookies", "none"},
                 {"cookiesFile", ""},
                 {"quality", "best"},
                 {"maxParallel", 3},
                 {"startPace", 3},
                 {"subtitles", "none"},
                 {"danmaku", "none"},
                 {"danmakuFilter", Json::array()},
                 {"danmakuArea", 75},
                 {"cover", "none"},
                 {"ytdlpFile", ""},
                 {"ytdlpDismissed", ""},
                 {"codec", "avc"},
                 {"hdr", false}}},
               {"defaultFolder", in_dir("out")},
               {"platform", "linux"}},
          [](OperationsTest&) {}}},
        {"savePreferences",
         {"window.api.savePreferences({quality: '720', cookies: 'brave', unknown: 1})", nullptr,
          [](OperationsTest& t) {
            const Json saved = Json::parse(std::ifstream(t.dir_ / "preferences.json"));
            EXPECT_EQ(saved["quality"], "720");
            EXPECT_EQ(saved["cookies"], "brave");
            // A key the host doesn't know is dropped without failing the call; the two known keys
            // sent with it are still saved.
            EXPECT_FALSE(saved.contains("unknown"));
          }}},
        {"pickCookiesFile",
         {"window.api.pickCookiesFile()", Json("/chosen/cookies.txt"), [](OperationsTest&) {}}},
        {"checkHealth",
         {"window.api.checkHealth()", nullptr,
          [](OperationsTest& t) {
            // The answer comes later, through showHealth: this window's yt-dlp is missing.
            EXPECT_TRUE(t.wait_for_page("document.querySelector('#health-text').textContent"
                                        ".startsWith('找不到 yt-dlp')"));
          }}},
        {"updateYtdlp",
         {"window.api.updateYtdlp()", nullptr,
          [](OperationsTest& t) {
            // A missing yt-dlp has no updater: 更新 says so in the health line.
            EXPECT_TRUE(t.wait_for_page("document.querySelector('#update-status').textContent"
                                        " === '这个 yt-dlp 不能在窗口里更新'"));
          }}},
        {"pickYtdlpFile",
         {"window.api.pickYtdlpFile()", Json("/chosen/cookies.txt"),
          [](OperationsTest& t) {
            // The chooser's file is kept; it does not run, so 自动 is used and that is said.
            EXPECT_TRUE(t.wait_for_page("document.querySelector('#health-text').textContent"
                                        ".startsWith('所选的 yt-dlp（/chosen/cookies.txt）')"));
            // The choice must reach the preferences file as well as the health line, so both are
            // checked.
            const Json saved = Json::parse(std::ifstream(t.dir_ / "preferences.json"));
            EXPECT_EQ(saved["ytdlpFile"], "/chosen/cookies.txt");
          }}},
        {"useAutomaticYtdlp",
         {"window.api.useAutomaticYtdlp()", nullptr,
          [](OperationsTest& t) {
            const Json saved = Json::parse(std::ifstream(t.dir_ / "preferences.json"));
            EXPECT_EQ(saved["ytdlpFile"], "");
            // pickYtdlpFile leaves a text starting with 所选的 yt-dlp on this same line, so when it
            // has run before, the wait ends only after the line has changed again.
            EXPECT_TRUE(t.wait_for_page("document.querySelector('#health-text').textContent"
                                        ".startsWith('找不到 yt-dlp')"));
          }}},
    };
  }
};

// The comparison goes both ways: an operation without a case fails inside the loop, and a case
// without an operation is left in the map and fails after it.
TEST_F(OperationsTest, ThePageReachesEveryOperationInTheTable) {
  desktop_.chooser_answer = "/chosen/文件夹";
  // Answers both pickCookiesFile and pickYtdlpFile, which is why the two cases expect the same
  // path.
  desktop_.file_chooser_answer = "/chosen/cookies.txt";
  // The paths the page names below are the history's: the host opens no others.
  fs::create_directories(dir_ / "folder");
  // Written before the window opens. The temporary stream closes at the end of this statement, so
  // the file is complete by then. The one entry names both a.mp4 and the folder, the two paths
  // that openFile, openFolder and showItem use.
  std::ofstream(settings().history_file)
      << Json::array({{{"file", "a.mp4"}, {"path", in_dir("a.mp4")}, {"folder", in_dir("folder")}}})
             .dump();
  open_window(settings());
  std::map<std::string, Case> table = cases();
  for (const auto& op : bridge::page_operations()) {
    const std::string name(op.name);
    SCOPED_TRACE(name);
    const auto found = table.find(name);
    // A missing case is recorded and the loop goes on, so one run names every operation that lacks
    // one.
    if (found == table.end()) {
      ADD_FAILURE() << "no case for the page operation " << name;
      continue;
    }
    // Each check expects only what its own call opened.
    desktop_.opened.clear();
    const ScriptResult result = run_in_page(view(), "return await " + found->second.call + ";");
    // Ends the whole test when the call itself fails, as there is no answer to parse. A wrong
    // answer is only recorded, and the remaining operations are still tried.
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(Json::parse(result.json), found->second.answer);
    found->second.check(*this);
    // Must come after the check, since erasing destroys the case that found points to.
    table.erase(found);
  }
  // What is left was never matched, for instance after an operation was renamed or taken out of
  // the table.
  for (const auto& [name, unused] : table) {
    ADD_FAILURE() << "a case for " << name << ", which is no page operation";
  }
}

} // namespace
} // namespace tolvane::testing_host
