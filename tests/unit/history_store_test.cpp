// The host's history: each change of the list (a finish on top, clear, undo of a clear, removal,
// a whole list) is on disk in the file's one text form when it returns, a later start reads the
// same list, and a file that must not be saved over is not.
#include "history/history_store.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/file_ops.h"
#include "history/history_file.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using tolvane::files::read_whole_file;
using tolvane::history::finished_entry;
using tolvane::history::Store;
using tolvane::history::write_history_text;

// Drives Store through its public calls on a temporary history.json and compares three views after
// each change: the list in memory, the bytes on disk and what a second Store reads from the same
// file. Entries are built by finished_entry from a bare name, so two entries of the same name
// share one path, which is what remove and has_path go by. The later tests cover the head, a save
// that fails, a damaged file and the fields of an entry.
Json entry(const std::string& name) {
  return finished_entry(name + ".mp4", "1.0 MB", "12:00:00", "/下载", "/下载/" + name + ".mp4",
                        "2026-12-21");
}

// The files' names of a list, top first, joined with "|".
std::string names(const Json& list) {
  std::string out;
  for (const Json& e : list) {
    // An entry without a file name shows as "?", so it cannot vanish from the comparison.
    out += (out.empty() ? "" : "|") + e.value("file", std::string("?"));
  }
  return out;
}

struct ChangeCase {
  const char* name;
  std::vector<std::string> stored; // the file at start, top first; empty: no file
  std::function<void(Store&)> change;
  std::string after; // names, top first
};

class HistoryStoreChange : public testing::TestWithParam<ChangeCase> {};

TEST_P(HistoryStoreChange, IsOnDiskInTheFilesFormAndReadBackByTheNextStart) {
  const ChangeCase& c = GetParam();
  tolvane::testing_support::TempDir dir;
  const std::string file = (dir.path() / "history.json").string();
  // No file is written for an empty list, so that case also covers a start without any history
  // file.
  if (!c.stored.empty()) {
    Json stored = Json::array();
    for (const std::string& name : c.stored) {
      stored.push_back(entry(name));
    }
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before Store opens it. Binary mode keeps the line ends exactly as the writer made them.
    std::ofstream(dir.path() / "history.json", std::ios::binary) << write_history_text(stored);
  }
  Store store(file);
  c.change(store);
  const Json now = store.list();
  // The order is part of the check, as the names are joined from the top down.
  EXPECT_EQ(names(now), c.after);
  // Byte for byte what the whole list's writer gives, line ends of this system included.
  EXPECT_EQ(read_whole_file(file), write_history_text(now));
  EXPECT_EQ(store.text(), read_whole_file(file));
  // A fresh Store has only the file to go by, so this fails if a change stayed in memory.
  EXPECT_EQ(Store(file).list(), now);
}

// Calls inside a change check their own return values: clear and undo_clear give the number of
// entries moved, remove tells whether an entry was found.
const ChangeCase change_cases[] = {
    {"a finish with no file yet", {}, [](Store& s) { s.add(entry("新")); }, "新.mp4"},
    {"a finish goes on top",
     {"旧一", "旧二"},
     [](Store& s) { s.add(entry("新")); },
     "新.mp4|旧一.mp4|旧二.mp4"},
    {"two finishes",
     {"旧"},
     [](Store& s) {
       s.add(entry("一"));
       s.add(entry("二"));
     },
     "二.mp4|一.mp4|旧.mp4"},
    {"clear", {"旧一", "旧二"}, [](Store& s) { EXPECT_EQ(s.clear(), 2u); }, ""},
    {"clear, then undo",
     {"旧一", "旧二"},
     [](Store& s) {
       s.clear();
       EXPECT_EQ(s.undo_clear(), 2u);
     },
     "旧一.mp4|旧二.mp4"},
    {"clear, a finish, then undo: the finish stays on top",
     {"旧一", "旧二"},
     [](Store& s) {
       // Undo puts the cleared entries below whatever was added since: 新 is added to the empty
       // list, and 旧一 and 旧二 return beneath it.
       s.clear();
       s.add(entry("新"));
       EXPECT_EQ(s.undo_clear(), 2u);
     },
     "新.mp4|旧一.mp4|旧二.mp4"},
    {"an undo is done once",
     {"旧"},
     [](Store& s) {
       s.clear();
       s.undo_clear();
       // The first undo uses up the remembered entries, so the second finds none and cannot double
       // the list.
       EXPECT_EQ(s.undo_clear(), 0u);
     },
     "旧.mp4"},
    {"an undo with no clear changes nothing",
     {"旧"},
     [](Store& s) { EXPECT_EQ(s.undo_clear(), 0u); },
     "旧.mp4"},
    {"remove one in the middle",
     {"一", "二", "三"},
     [](Store& s) { EXPECT_TRUE(s.remove("/下载/二.mp4")); },
     "一.mp4|三.mp4"},
    {"remove the last one", {"一"}, [](Store& s) { EXPECT_TRUE(s.remove("/下载/一.mp4")); }, ""},
    {"remove takes the newest of two with the path",
     {"一", "二", "一"},
     [](Store& s) {
       // The list is now 三, 一, 二, 一 from the top; remove drops only the first match, which leaves
       // 三, 二, 一.
       s.add(entry("三"));
       EXPECT_TRUE(s.remove("/下载/一.mp4"));
     },
     "三.mp4|二.mp4|一.mp4"},
    {"remove a path the list has not",
     {"一"},
     [](Store& s) { EXPECT_FALSE(s.remove("/下载/二.mp4")); },
     "一.mp4"},
    {"a whole list replaces it, and the clear before is no longer undone",
     {"旧"},
     [](Store& s) {
       s.clear();
       // Replacing the list forgets the cleared entries; otherwise an undo would mix 旧 into the
       // new list.
       s.replace(Json::array({entry("甲"), entry("乙")}));
       EXPECT_EQ(s.undo_clear(), 0u);
     },
     "甲.mp4|乙.mp4"},
};

// GoogleTest allows only letters, digits and underscores in these names, so the index is used and
// not the descriptive text.
INSTANTIATE_TEST_SUITE_P(Changes, HistoryStoreChange, testing::ValuesIn(change_cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(HistoryStore, ItsHeadIsTheTopOfTheListWithTheWholeLength) {
  tolvane::testing_support::TempDir dir;
  Store store((dir.path() / "history.json").string());
  for (const char* name : {"一", "二", "三"}) {
    store.add(entry(name));
  }
  struct Case {
    std::size_t count;
    std::string names;
  };
  // A count above the length is cut to what is there: 5 gives all three names. The total stays 3
  // even when no entry is asked for.
  for (const Case& c : {Case{0, ""}, Case{2, "三.mp4|二.mp4"}, Case{5, "三.mp4|二.mp4|一.mp4"}}) {
    SCOPED_TRACE(c.count);
    const auto [top, total] = store.head(c.count);
    EXPECT_EQ(names(top), c.names);
    EXPECT_EQ(total, 3u);
  }
}

TEST(HistoryStore, KnowsThePathsOfItsEntries) {
  tolvane::testing_support::TempDir dir;
  Store store((dir.path() / "history.json").string());
  store.add(entry("一"));
  EXPECT_TRUE(store.has_path("/下载/一.mp4"));
  EXPECT_FALSE(store.has_path("/下载/二.mp4"));
  // The paths must follow the list, so a cleared entry is no longer known by its path.
  store.clear();
  EXPECT_FALSE(store.has_path("/下载/一.mp4"));
}

TEST(HistoryStore, AFailedSaveSaysSoAndKeepsTheEntryForTheNextSave) {
  tolvane::testing_support::TempDir dir;
  // The file's folder is a file: nothing can be written there.
  std::ofstream(dir.path() / "not-a-folder") << "x";
  Store store((dir.path() / "not-a-folder" / "history.json").string());
  // The entry goes into the list even though the save throws, so the caller learns of the failure
  // without losing the finish.
  EXPECT_THROW(store.add(entry("新")), std::runtime_error);
  EXPECT_EQ(names(store.list()), "新.mp4");
}

TEST(HistoryStore, ADamagedFileIsMovedAsideOnceAndItsGoodEntriesKept) {
  tolvane::testing_support::TempDir dir;
  const fs::path file = dir.path() / "history.json";
  std::string text = write_history_text(Json::array({entry("一"), entry("二")}));
  // The last 二 lies in the second entry's path, so the cut leaves the first entry whole and the
  // second without its end.
  text.resize(text.rfind("二")); // cut inside the second entry, whatever the line ends
  std::ofstream(file, std::ios::binary) << text;
  Store store(file.string());
  store.add(entry("新"));
  const Store::Opening opened = store.opening();
  EXPECT_FALSE(opened.moved_to.empty());
  // Counts the entries rescued from the damaged file, here 一 alone; 新 was added afterwards and is
  // not included.
  EXPECT_EQ(opened.entries, 1u);
  // The file moved aside keeps the damaged text byte for byte, including the part that could not
  // be read.
  EXPECT_EQ(read_whole_file(opened.moved_to), text);
  EXPECT_EQ(names(Store(file.string()).list()), "新.mp4|一.mp4");
}

struct KindCase {
  const char* file;
  const char* kind;
};

TEST(HistoryStore, AFinishedEntryHasThePagesFieldsAndKind) {
  // The kind is what follows the last dot, in lower case, if it is one to eight ASCII letters or
  // digits: x.tar.Gz gives gz and 12345678 just fits. A longer ending, an empty one or one with ü
  // gives "".
  const KindCase cases[] = {
      {"a.mp4", "mp4"}, {"歌.MP3", "mp3"},    {"x.tar.Gz", "gz"},
      {"noext", ""},    {"a.toolongext", ""}, {"a.", ""},
      {"a.m4a", "m4a"}, {"a.ü", ""},          {"a.12345678", "12345678"},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.file);
    const Json e = finished_entry(c.file, "2.0 MB", "08:00:01", "/d", "/d/f", "2026-01-02");
    // Comparing the dumped text also fixes the order of the fields, which ordered_json keeps as
    // inserted.
    EXPECT_EQ(e.dump(), Json::object({{"file", c.file},
                                      {"size", "2.0 MB"},
                                      {"time", "08:00:01"},
                                      {"folder", "/d"},
                                      {"path", "/d/f"},
                                      {"kind", c.kind},
                                      {"date", "2026-01-02"}})
                            .dump());
  }
}

// The rows the page draws: only entries with the page's five fields count, the search is the
// page's (file names lower-cased, holding the query), and a window of them from a position on,
// after every kind of change.
TEST(HistoryStore, GivesThePageTheRowsItAsksFor) {
  tolvane::testing_support::TempDir dir;
  const std::string file = (dir.path() / "history.json").string();
  Json stored = Json::array();
  for (const char* name : {"ÉTÉ 第三集", "notes", "été 第二集", "第一集"}) {
    stored.push_back(entry(name));
  }
  stored.insert(stored.begin() + 1, Json{{"file", "été without the other fields.mp4"}});
  stored.push_back(Json::array({"not", "an", "entry"}));
  std::ofstream(file) << write_history_text(stored);
  Store store(file);

  struct Case {
    std::size_t from, count;
    std::string query;
    std::string answer; // total, matches, the rows' names
  };
  const auto answer = [&](std::size_t from, std::size_t count, const std::string& query) {
    const Json a = Json::parse(store.rows(from, count, query));
    return std::to_string(a["total"].get<int>()) + " " + std::to_string(a["matches"].get<int>()) +
           " " + names(a["rows"]);
  };
  for (const Case& c :
       {Case{0, 10, "", "4 4 ÉTÉ 第三集.mp4|notes.mp4|été 第二集.mp4|第一集.mp4"},
        Case{1, 2, "", "4 4 notes.mp4|été 第二集.mp4"}, Case{3, 5, "", "4 4 第一集.mp4"},
        Case{4, 5, "", "4 4 "}, Case{0, 0, "", "4 4 "},
        Case{0, 10, "été", "4 2 ÉTÉ 第三集.mp4|été 第二集.mp4"},
        Case{1, 10, "été", "4 2 été 第二集.mp4"},
        Case{0, 10, "集.mp4", "4 3 ÉTÉ 第三集.mp4|été 第二集.mp4|第一集.mp4"},
        Case{0, 10, "ÉTÉ", "4 0 "}, Case{0, 10, "none", "4 0 "}}) {
    SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.count) + " " + c.query);
    EXPECT_EQ(answer(c.from, c.count, c.query), c.answer);
  }
  // Each row as the file holds it.
  EXPECT_EQ(Json::parse(store.rows(0, 1, ""))["rows"][0], stored[0]);

  store.add(entry("新的 ÉTÉ"));
  EXPECT_EQ(answer(0, 2, "été"), "5 3 新的 ÉTÉ.mp4|ÉTÉ 第三集.mp4");
  ASSERT_TRUE(store.remove("/下载/notes.mp4"));
  EXPECT_EQ(answer(0, 10, ""), "4 4 新的 ÉTÉ.mp4|ÉTÉ 第三集.mp4|été 第二集.mp4|第一集.mp4");
  store.clear();
  EXPECT_EQ(answer(0, 10, ""), "0 0 ");
  store.add(entry("清空以后"));
  store.undo_clear();
  EXPECT_EQ(answer(0, 2, ""), "5 5 清空以后.mp4|新的 ÉTÉ.mp4");
  store.replace(Json::array({entry("只有一个")}));
  EXPECT_EQ(answer(0, 10, ""), "1 1 只有一个.mp4");
}

// The files the page may name: those of the list as this run read it and those added since,
// even once cleared, removed or replaced; not those of a list the page gave.
TEST(HistoryStore, KnowsTheFilesItReadOrAddedAndNoneThePageGave) {
  tolvane::testing_support::TempDir dir;
  const std::string file = (dir.path() / "history.json").string();
  std::ofstream(file) << write_history_text(Json::array({entry("读到的"), entry("也读到的")}));
  Store store(file);
  store.add(entry("完成的"));
  EXPECT_TRUE(store.knows_file("/下载/读到的.mp4"));
  EXPECT_TRUE(store.knows_file("/下载/完成的.mp4"));
  EXPECT_FALSE(store.knows_file("/下载/别的.mp4"));
  ASSERT_TRUE(store.remove("/下载/也读到的.mp4"));
  store.clear();
  store.replace(Json::array({entry("页面给的")}));
  EXPECT_TRUE(store.has_path("/下载/页面给的.mp4"));
  EXPECT_FALSE(store.knows_file("/下载/页面给的.mp4"));
  for (const char* known : {"/下载/读到的.mp4", "/下载/也读到的.mp4", "/下载/完成的.mp4"}) {
    EXPECT_TRUE(store.knows_file(known)) << known;
  }
  EXPECT_EQ(store.opening().folders, std::vector<std::string>{"/下载"});
}

// Read ahead on a thread: the first change waits for the read, and nothing of the file is lost.
TEST(HistoryStore, ReadAheadIsTheSameListAsReadOnDemand) {
  tolvane::testing_support::TempDir dir;
  const std::string file = (dir.path() / "history.json").string();
  Json stored = Json::array();
  for (int i = 0; i < 2000; ++i) {
    stored.push_back(entry("第" + std::to_string(i) + "集"));
  }
  std::ofstream(file) << write_history_text(stored);
  Store store(file);
  store.read_ahead();
  store.add(entry("新"));
  const Json now = store.list();
  ASSERT_EQ(now.size(), 2001u);
  EXPECT_EQ(now[0]["file"], "新.mp4");
  EXPECT_EQ(now[2000], stored[1999]);
  EXPECT_EQ(store.opening().entries, 2000u);
}

} // namespace
