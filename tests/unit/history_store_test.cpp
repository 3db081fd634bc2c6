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

} // namespace
