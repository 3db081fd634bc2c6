/*
 * Sends operations and raw page messages to a real Api built on a temporary folder and a recording
 * desktop, then checks the replies and what reached the desktop. The fixture's call() enters at
 * dispatch with parsed arguments and gets an Outcome; message() enters one layer further out with
 * JSON text and gets a ReplyText. Both need the reply before the dispatch function returns, which
 * the desktop here allows by answering at once. The history file, the folders and the desktop's
 * record last for a whole test, so the order of steps inside a test matters. The tests of
 * reply_text and truth_value need no Api.
 */
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "bridge/api.h"
#include "bridge/call_args.h"
#include "bridge/desktop.h"
#include "bridge/dispatch.h"
#include "bridge/page_operations.h"

namespace tolvane::bridge {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// ReplyText and not in the unnamed one below. PrintToString quotes and escapes the text, which
// keeps blanks and odd bytes visible in a failure.
void PrintTo(const ReplyText& r, std::ostream* os) {
  *os << (r.ok ? "ok " : "error ") << testing::PrintToString(r.text);
}
} // namespace tolvane::bridge

namespace {

namespace fs = std::filesystem;
using tolvane::Api;
using tolvane::Settings;
using tolvane::bridge::dispatch;
using tolvane::bridge::dispatch_message;
using tolvane::bridge::Outcome;
using tolvane::bridge::ReplyText;
using Json = nlohmann::ordered_json;

// Answers each chooser or show request inside the call itself, with a text built from the start
// path. That shows which start folder the Api passed and lets a reply be complete when dispatch
// returns.
class RecordingDesktop final : public tolvane::bridge::Desktop {
public:
  // One list for what was opened, shown and notified, in order. A bare path came through
  // open_path; the other two add a prefix, so a test can tell which method was used.
  std::vector<std::string> opened;
  void pick_folder(const std::string& start, std::function<void(std::string)> done) override {
    done("picked from " + start);
  }
  void pick_file(const std::string& start, std::function<void(std::string)> done) override {
    done("file picked from " + start);
  }
  void open_path(const std::string& path) override { opened.push_back(path); }
  void show_item(const std::string& file, std::function<void(bool)> done) override {
    opened.push_back("shown " + file);
    done(true);
  }
  bool notify(const std::string& title, const std::string& body) override {
    opened.push_back("notified " + title + " / " + body);
    return true;
  }
};

// Gives each test a new Api over a freshly emptied folder, with no history file in it yet.
class DispatchTest : public testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder. Tests
    // within one process reuse the same path, hence the removal before it is created.
    dir_ = fs::temp_directory_path() / ("tolvane-dispatch-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::create_directories(dir_ / "默认"); // where the chooser starts
    Settings s;
    // Nothing creates this file, so no test can start a real yt-dlp through this path.
    s.ytdlp = (dir_ / "missing-yt-dlp").string();
    s.default_out = (dir_ / "默认").string();
    s.site_host = "www.bilibili.com";
    s.history_file = (dir_ / "history.json").string();
    // Built here and not in a constructor, because the settings need paths that exist only once
    // dir_ is set.
    api_.emplace(s, desktop_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs one operation and returns its only reply. The callback writes to a local by reference, so
  // this suits only operations that reply before dispatch returns; a second reply or none fails
  // the test.
  Outcome call(std::string_view op, const Json& args) {
    std::optional<Outcome> got;
    dispatch(*api_, op, args, [&](Outcome o) {
      EXPECT_FALSE(got.has_value()) << "replied twice";
      got = std::move(o);
    });
    EXPECT_TRUE(got.has_value()) << op << " never replied";
    // ASSERT macros cannot be used in a function that returns a value, so a missing reply is
    // turned into a failed Outcome and the caller never reads an empty optional.
    return got.value_or(Outcome{false, nullptr, "no reply"});
  }

  // The same contract as call(), but starting from the unparsed text, so parsing and the writing
  // of the answer are covered too.
  ReplyText message(std::string_view json) {
    std::optional<ReplyText> got;
    dispatch_message(*api_, json, [&](ReplyText r) {
      EXPECT_FALSE(got.has_value()) << "replied twice";
      got = std::move(r);
    });
    EXPECT_TRUE(got.has_value()) << json << " never replied";
    return got.value_or(ReplyText{false, "no reply"});
  }

  fs::path dir_;
  // Declared before api_ and so destroyed after it: the desktop handed to the Api outlives the
  // Api.
  RecordingDesktop desktop_;
  std::optional<Api> api_;
};

TEST_F(DispatchTest, BadCallsAreRejectedWithAReadableMessage) {
  struct Case {
    std::string op;
    Json args;
    // Without the operation's name in front, which the loop below adds.
    std::string message;
  };
  // Arguments are checked by position and the first one at fault is named: a lone url gives
  // "missing argument 'audio'", url and audio give "missing argument 'outdir'". A null outdir
  // counts as a wrong type, not as omitted, unlike the folder of openFolder. The limit's noun
  // follows its number: "1 argument", but "0 arguments" and "3 arguments".
  const std::vector<Case> cases = {
      {"rm", Json::array(), "unknown operation: rm"},
      {"_worker", Json::array(), "unknown operation: _worker"},
      {"_js", Json::array({"setProgress"}), "unknown operation: _js"},
      {"download", Json::object(), "arguments must be a list"},
      {"download", Json::array({"BV1ab2cd3ef4"}), "missing argument 'audio'"},
      {"download", Json::array({"BV1ab2cd3ef4", false}), "missing argument 'outdir'"},
      {"download", Json::array({7, false, ""}), "argument 'url' must be a string"},
      {"download", Json::array({"x", false, nullptr}), "argument 'outdir' must be a string"},
      {"download", Json::array({"x", false, "", 1}), "takes at most 3 arguments, got 4"},
      {"openFile", Json::array(), "missing argument 'path'"},
      {"openFile", Json::array({Json::array()}), "argument 'path' must be a string"},
      {"openFolder", Json::array({12}), "argument 'path' must be a string"},
      {"pickFolder", Json::array({"x", "y"}), "takes at most 1 argument, got 2"},
      {"pickFolder", Json::array({3}), "argument 'typed' must be a string"},
      {"saveHistory", Json::array(), "missing argument 'items'"},
      {"loadHistory", Json::array({1}), "takes at most 0 arguments, got 1"},
      {"showItem", Json::array(), "missing argument 'path'"},
      {"showItem", Json::array({"a", 2}), "argument 'folder' must be a string"},
      {"existingPaths", Json::array({"a"}), "argument 'paths' must be a list"},
      {"existingPaths", Json::array(), "missing argument 'paths'"},
      {"notify", Json::array({1}), "argument 'title' must be a string"},
      {"notify", Json::array({"a", "b", "c"}), "takes at most 2 arguments, got 3"},
  };
  for (const Case& c : cases) {
    const Outcome o = call(c.op, c.args);
    EXPECT_FALSE(o.ok) << c.op << " " << c.args.dump();
    // rfind with position 0 tests for a prefix. "missing argument 'audio'" for download becomes
    // "download: missing argument 'audio'", while an unknown operation's message already ends with
    // the name and stays as it is.
    const std::string expected =
        c.message.rfind("unknown", 0) == 0 ? c.message : c.op + ": " + c.message;
    EXPECT_EQ(o.error, expected) << c.args.dump();
  }
}

TEST_F(DispatchTest, OperationsAnswerWithTheirResults) {
  // With no argument the chooser starts in default_out, which the recording desktop echoes back.
  const Outcome picked = call("pickFolder", Json::array());
  ASSERT_TRUE(picked.ok) << picked.error;
  EXPECT_EQ(picked.value, Json("picked from " + (dir_ / "默认").string()));

  // An omitted or null folder is the default one.
  for (const Json& args : {Json::array(), Json::array({nullptr}), Json::array({"  "})}) {
    // The record grows from call to call; without clearing it, the second round would find two
    // entries. The last round shows that a folder of blanks also means the default one.
    desktop_.opened.clear();
    const Outcome o = call("openFolder", args);
    ASSERT_TRUE(o.ok) << o.error;
    EXPECT_TRUE(o.value.is_null());
    EXPECT_EQ(desktop_.opened, std::vector<std::string>{(dir_ / "默认").string()});
  }

  // Which of the history's paths exist; any other path (a folder, a file not in the history)
  // and anything not a string count as missing. The history is the file as the program found it.
  std::ofstream(dir_ / "有.mp4") << "x";
  std::ofstream(dir_ / "别的.mp4") << "x";
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before loadHistory asks for it.
  std::ofstream(dir_ / "history.json")
      << Json::array({{{"path", (dir_ / "有.mp4").string()}, {"folder", dir_.string()}},
                      {{"path", (dir_ / "无.mp4").string()}, {"folder", dir_.string()}}})
             .dump();
  ASSERT_TRUE(call("loadHistory", Json::array()).ok);
  const Outcome existing = call(
      "existingPaths",
      Json::array({Json::array({(dir_ / "有.mp4").string(), (dir_ / "无.mp4").string(),
                                dir_.string(), (dir_ / "别的.mp4").string(), "", 7, nullptr})}));
  ASSERT_TRUE(existing.ok) << existing.error;
  // One answer for each of the seven inputs, in their order. Only the first is both in the history
  // and on disk; the second is in the history alone, the fourth on disk alone.
  EXPECT_EQ(existing.value.dump(), "[true,false,false,false,false,false,false]");

  // A file that is there is shown selected; a missing one opens its folder instead.
  desktop_.opened.clear();
  ASSERT_TRUE(call("showItem", Json::array({(dir_ / "有.mp4").string(), dir_.string()})).ok);
  ASSERT_TRUE(call("showItem", Json::array({(dir_ / "无.mp4").string(), dir_.string()})).ok);
  // The recording desktop reports success for any show_item, so the bare folder as second entry
  // means the missing file was noticed before show_item was asked.
  EXPECT_EQ(desktop_.opened,
            (std::vector<std::string>{"shown " + (dir_ / "有.mp4").string(), dir_.string()}));

  // A refused video is still an answered call: the Outcome is ok and the refusal is in its value,
  // where the page reads "ok" and "msg".
  const Outcome rejected = call("download", Json::array({"not an id", true, ""}));
  ASSERT_TRUE(rejected.ok) << rejected.error;
  EXPECT_EQ(rejected.value.dump(), R"({"ok":false,"msg":"无法识别的视频标识: not an id"})");
}

TEST_F(DispatchTest, FailuresOfAnOperationRejectTheCall) {
  // A regular file, so a folder below it can neither exist nor be created, whatever rights the
  // test runs with.
  const fs::path file = dir_ / "file";
  std::ofstream(file) << "x";
  const Outcome o = call("openFolder", Json::array({(file / "sub").string()}));
  EXPECT_FALSE(o.ok);
  EXPECT_NE(o.error.find("不打开这个文件夹"), std::string::npos) << o.error;
  EXPECT_TRUE(desktop_.opened.empty());
  EXPECT_FALSE(fs::exists(file / "sub"));
}

// The yt-dlp to run is never a path the page names: only the host's chooser sets it.
TEST_F(DispatchTest, ThePageCannotNameTheYtdlpToRun) {
  for (const char* path : {"/tmp/evil/yt-dlp", ""}) {
    const Outcome o = call("savePreferences", Json::array({Json{{"ytdlpFile", path}}}));
    EXPECT_FALSE(o.ok) << path;
    // The error has to name the refused key, so a failure for some unrelated reason does not pass.
    EXPECT_NE(o.error.find("ytdlpFile"), std::string::npos) << o.error;
  }
  // Reads the preferences back to see that the refused calls stored nothing.
  const Outcome loaded = call("loadPreferences", Json::array());
  ASSERT_TRUE(loaded.ok) << loaded.error;
  EXPECT_EQ(loaded.value["values"]["ytdlpFile"], "");
}

TEST_F(DispatchTest, HistoryRoundTripsThroughTheCalls) {
  // "z" stands before "a" so that a container sorting its keys would change the text and fail the
  // comparison below.
  const Json items =
      Json::parse(R"([{"file": "a.mp4", "size": "1.0 MB", "z": 1, "a": [true, null]}])");
  // The list of items is itself the single argument, hence the list around it.
  const Outcome saved = call("saveHistory", Json::array({items}));
  ASSERT_TRUE(saved.ok) << saved.error;
  const Outcome loaded = call("loadHistory", Json::array());
  ASSERT_TRUE(loaded.ok) << loaded.error;
  // As the page gets it: JSON text, member order kept.
  const ReplyText answer = tolvane::bridge::reply_text(loaded);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(Json::parse(answer.text).dump(), items.dump());
}

// The page's message as the web view hands it over, and the answer as it goes back: JSON text
// for the page to parse, or the message that rejects its Promise.
TEST_F(DispatchTest, MessagesAreReadAndAnsweredAsText) {
  struct Case {
    std::string json;
    ReplyText reply;
  };
  // A message must be a JSON object with a string "op", or it is malformed before any operation is
  // looked up. Missing "args" count as an empty list, but "args" of another type are an error of
  // the operation, and extra members are ignored. The cases share one Api, and loadHistory answers
  // "[]" only because none of them saves a history.
  const std::vector<Case> cases = {
      {"", {false, "malformed call"}},
      {"17", {false, "malformed call"}},
      {"\"download\"", {false, "malformed call"}},
      {"[\"download\", []]", {false, "malformed call"}},
      {R"({"op": "loadHistory")", {false, "malformed call"}},
      {R"({"args": []})", {false, "malformed call"}},
      {R"({"op": 5, "args": []})", {false, "malformed call"}},
      {R"({"op": null})", {false, "malformed call"}},
      {R"({"op": "rm", "args": []})", {false, "unknown operation: rm"}},
      {R"({"op": "loadHistory"})", {true, "[]"}},
      {R"({"op": "loadHistory", "args": []})", {true, "[]"}},
      {R"({"op": "loadHistory", "args": {}})", {false, "loadHistory: arguments must be a list"}},
      {R"({"op": "openFile", "args": [42]})",
       {false, "openFile: argument 'path' must be a string"}},
      {R"({"op": "openFile", "args": ["/nowhere/at/all"], "extra": 1})",
       {false, "不打开这个文件：它不在下载记录里（/nowhere/at/all）"}},
      {R"({"op": "download", "args": ["not an id", true, ""]})",
       {true, R"({"ok":false,"msg":"无法识别的视频标识: not an id"})"}},
      {R"({"op": "pickFolder", "args": []})",
       {true, nlohmann::json("picked from " + (dir_ / "默认").string()).dump()}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message(c.json), c.reply) << c.json;
  }
}

TEST(ReplyTextTest, WritesTheResultAsJsonTextAndPassesErrorsOn) {
  struct Case {
    const char* name;
    Outcome outcome;
    ReplyText reply;
  };
  // A result is written as JSON, so a text gains quotes, while an error passes through bare. In
  // the invalid_utf8 case the byte FF becomes EF BF BD; the JSON library's default dump would
  // throw there instead.
  const std::vector<Case> cases = {
      {"null", {true, nullptr, ""}, {true, "null"}},
      {"member_order_kept",
       {true, Json::parse(R"({"z": 1, "a": [true, 0.5]})"), ""},
       {true, R"({"z":1,"a":[true,0.5]})"}},
      {"text_as_is", {true, Json("中文 \"q\" <b>"), ""}, {true, R"("中文 \"q\" <b>")"}},
      // A name from the disk that is no UTF-8 still answers, with U+FFFD in its place.
      {"invalid_utf8", {true, Json(std::string("a\xff.mp4")), ""}, {true, "\"a\xef\xbf\xbd.mp4\""}},
      {"error", {false, nullptr, "openFile: failed"}, {false, "openFile: failed"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tolvane::bridge::reply_text(c.outcome), c.reply) << c.name;
  }
}

// The one table of page operations: those the page knows, each reached through dispatch (its
// own argument check answers), and nothing else.
TEST_F(DispatchTest, TheTableHoldsThePageOperationsAndDispatchReachesEach) {
  std::vector<std::string> names;
  // Taken by reference because the lookup below must return the address of this very entry, which
  // a copy would not have.
  for (const auto& op : tolvane::bridge::page_operations()) {
    names.emplace_back(op.name);
    // An object in place of the list stops each operation at its argument check, so quit, download
    // and the others are reached without taking effect.
    const Outcome o = call(op.name, Json::object());
    EXPECT_FALSE(o.ok) << op.name;
    EXPECT_EQ(o.error, std::string(op.name) + ": arguments must be a list");
    EXPECT_EQ(tolvane::bridge::find_page_operation(op.name), &op);
  }
  // The match is exact apart from order: a new, removed or doubled operation fails until this list
  // agrees with the table.
  EXPECT_THAT(names, testing::UnorderedElementsAre(
                         "download", "pickFolder", "openFolder", "openFile", "saveHistory",
                         "loadHistory", "cancel", "setMaxParallel", "quit", "closeWindow",
                         "loadPreferences", "savePreferences", "pickCookiesFile", "checkHealth",
                         "showItem", "existingPaths", "notify", "downloadPart", "damagedFiles",
                         "updateYtdlp", "pickYtdlpFile", "useAutomaticYtdlp", "dismiss",
                         "clearHistory", "undoClearHistory", "removeHistoryEntry", "historyRows"));
  // Lookup is by exact name: another case, a trailing blank, an internal method or a member that
  // JavaScript objects inherit finds nothing.
  for (const char* name :
       {"", "_worker", "_stoppable_worker", "_js", "_js_replaceable", "_row_state", "_progress",
        "_resolve", "settings", "constructor", "toString", "Download", "download ", "loadhistory",
        "active_downloads", "set_close_action", "start_worker", "worker_ended"}) {
    EXPECT_EQ(tolvane::bridge::find_page_operation(name), nullptr) << name;
  }
}

// Empty lists and objects count as false here, unlike in JavaScript itself. A text is judged by
// its length and not its content, so "0" and "false" in quotes are true, as is the list [0].
TEST(TruthValue, FollowsThePagesMeaning) {
  using tolvane::bridge::truth_value;
  for (const char* falsy : {"false", "0", "0.0", "\"\"", "null", "[]", "{}"}) {
    EXPECT_FALSE(truth_value(Json::parse(falsy))) << falsy;
  }
  for (const char* truthy : {"true", "1", "-1", "0.5", "\"0\"", "\"false\"", "[0]", "{\"a\":0}"}) {
    EXPECT_TRUE(truth_value(Json::parse(truthy))) << truthy;
  }
}

} // namespace
