// The journal of running downloads: its text read back, its damaged forms, and the partial files
// an entry names told apart from the other files of its folder.
#include <fstream>

#include <gtest/gtest.h>

#include "download/journal.h"
#include "support/temp_dir.h"
#include "text/path_utf8.h"

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;

TEST(JournalTest, TextReadsBackAsTheEntries) {
  const std::vector<JournalEntry> entries = {
      {3, "/下载/视频", {"[download] Destination: /下载/视频/甲.f137.mp4", "[Merger] x"}, false},
      {7, "/tmp/a \"b\"", {}, true},
      // A folder named in Latin-1 and GBK bytes, a name holding a character of the escapes.
      {9,
       "/tmp/Vid\xe9os/\xd6\xd0",
       {"[download] Destination: /tmp/Vid\xe9os/\xf4\x8f\xbe\x80.mp4"},
       false},
  };
  EXPECT_EQ(parse_journal(journal_text(entries)), entries);
  EXPECT_EQ(parse_journal(journal_text({})), std::vector<JournalEntry>{});
}

struct DamagedCase {
  const char* name;
  const char* text;
  std::optional<std::size_t> entries; // nullopt: not a journal at all
  friend void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }
};

class JournalDamagedTest : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(JournalDamagedTest, ReadsWhatCanBeTrusted) {
  const DamagedCase& c = GetParam();
  const auto parsed = parse_journal(c.text);
  // Must be an ASSERT: once both sides agree on having a value, the dereference of c.entries below
  // cannot meet nullopt.
  ASSERT_EQ(parsed.has_value(), c.entries.has_value()) << c.text;
  if (parsed) {
    EXPECT_EQ(parsed->size(), *c.entries) << c.text;
  }
}

// Damage to the outer form costs the whole journal, while damage inside one entry costs that entry
// alone: of the 7 and the good entry in OneBadOneGood, one is left. That good entry has no failed
// field, so the field may be absent, but a present one that is not a bool spoils its entry.
INSTANTIATE_TEST_SUITE_P(
    Forms, JournalDamagedTest,
    ::testing::Values(
        DamagedCase{"Empty", "", std::nullopt},
        DamagedCase{"Truncated", R"({"downloads": [{"id": 1, "folder": "/x", "lin)", std::nullopt},
        DamagedCase{"NotJson", "downloads=1", std::nullopt},
        DamagedCase{"AList", R"([{"id": 1, "folder": "/x", "lines": []}])", std::nullopt},
        DamagedCase{"NoDownloads", R"({"other": []})", std::nullopt},
        DamagedCase{"DownloadsNotAList", R"({"downloads": {"id": 1}})", std::nullopt},
        DamagedCase{"IdAsText", R"({"downloads": [{"id": "1", "folder": "/x", "lines": []}]})", 0},
        DamagedCase{"NoFolder", R"({"downloads": [{"id": 1, "lines": []}]})", 0},
        DamagedCase{"EmptyFolder", R"({"downloads": [{"id": 1, "folder": "", "lines": []}]})", 0},
        DamagedCase{"LineNotText",
                    R"({"downloads": [{"id": 1, "folder": "/x", "lines": ["a", 2]}]})", 0},
        DamagedCase{"FailedNotABool",
                    R"({"downloads": [{"id": 1, "folder": "/x", "lines": [], "failed": 1}]})", 0},
        DamagedCase{"OneBadOneGood",
                    R"({"downloads": [7, {"id": 2, "folder": "/x", "lines": ["a"]}]})", 1}),
    [](const ::testing::TestParamInfo<DamagedCase>& info) { return std::string(info.param.name); });

// The stream is a temporary, so the file is written and closed when the statement ends. The folder
// must exist already; otherwise nothing is created and no error is raised.
void touch(const fs::path& path) {
  std::ofstream(path, std::ios::binary) << "x";
}

TEST(JournalTest, LeftoversAreThePartialFilesTheLinesNameAndNothingElse) {
  const testing_support::TempDir dir("tolvane-journal");
  const fs::path folder = dir.path() / "下载";
  fs::create_directories(folder);
  const std::string f = text::utf8_from_path(folder);
  for (const char* name : {"乙.f137.mp4.part", "乙.f137.mp4.ytdl", "乙.f30280.m4a", "乙.temp.mp4",
                           // the user's: a finished file, another download's partial, a name
                           // that only begins like this one's
                           "乙.mp4", "丙.mp4.part", "乙.f137.mp4.txt"}) {
    touch(folder / text::path_from_utf8(name));
  }
  // The lines name three files, and the four leftovers follow from them: the unfinished .part and
  // .ytdl of the first stream, the second stream itself, and the merger's 乙.temp.mp4. The merged
  // 乙.mp4 is named too but must stay, because it is the user's finished file.
  const JournalEntry entry{1,
                           f,
                           {"[download] Destination: " + f + "/乙.f137.mp4",
                            "[download] Destination: " + f + "/乙.f30280.m4a",
                            "[Merger] Merging formats into \"" + f + "/乙.mp4\""}};
  std::vector<std::string> expected;
  for (const char* name :
       {"乙.f137.mp4.part", "乙.f137.mp4.ytdl", "乙.f30280.m4a", "乙.temp.mp4"}) {
    expected.push_back(text::utf8_from_path(folder / text::path_from_utf8(name)));
  }
  // The expected order is that of the full UTF-8 paths, since the vectors are compared element by
  // element.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(leftover_files(entry), expected);
}

TEST(JournalTest, ANewRunRemovesWhatTheKilledOneLeftAndEmptiesTheFile) {
  const testing_support::TempDir dir("tolvane-journal-run");
  const std::string path = text::utf8_from_path(dir.path() / "downloads-running.json");
  const std::string f = text::utf8_from_path(dir.path());
  touch(dir.path() / "T.mp4.part");
  touch(dir.path() / "mine.mp4.part");
  {
    // The inner scope ends this Journal before the next one is made from the same path, with
    // download 4 started and named but not ended. Its destructor must therefore leave the entry in
    // the file.
    Journal killed(path);
    killed.started(4, f);
    killed.named(4, "[download] Destination: " + f + "/T.mp4");
    killed.started(5, f);
    killed.ended(5);
    // No clean end for 4: the process died here.
  }
  Journal next(path);
  EXPECT_EQ(next.clear_leftovers(),
            std::vector<std::string>{text::utf8_from_path(dir.path() / "T.mp4.part")});
  EXPECT_FALSE(fs::exists(dir.path() / "T.mp4.part"));
  EXPECT_TRUE(fs::exists(dir.path() / "mine.mp4.part"));
  std::ifstream in(text::path_from_utf8(path));
  const std::string left((std::istreambuf_iterator<char>(in)), {});
  // An emptied journal is still a journal: its text parses to an empty list, whereas a file of no
  // bytes would parse to nullopt, as the Empty case above has it.
  EXPECT_EQ(parse_journal(left), std::vector<JournalEntry>{});
  EXPECT_TRUE(Journal(path).clear_leftovers().empty());
}

// A failed download's entry outlives its worker; dismissing it removes its partial files, but
// not while a retry that resumes them runs; the end of the program removes the rest.
TEST(JournalTest, AFailedDownloadsPartialsGoWithItsRowButNotUnderARetry) {
  const testing_support::TempDir dir("tolvane-journal-failed");
  const std::string f = text::utf8_from_path(dir.path());
  const std::string path = text::utf8_from_path(dir.path() / "downloads-running.json");
  const std::string destination = "[download] Destination: " + f + "/T.mp4";
  touch(dir.path() / "T.mp4.part");
  Journal journal(path);
  journal.started(1, f);
  journal.named(1, destination);
  // Calling failed before ended marks the entry as one to keep, so the end of the worker leaves
  // T.mp4.part in place.
  journal.failed(1);
  journal.ended(1);
  EXPECT_TRUE(fs::exists(dir.path() / "T.mp4.part"));
  // 重试: a new download resumes the same file.
  journal.started(2, f);
  journal.named(2, destination);
  // Entry 2 is running and names the same T.mp4, so nothing is removed here and the empty list
  // says so. The file then falls to the dismissal of entry 2 further down.
  EXPECT_TRUE(journal.discard(1).empty());
  EXPECT_TRUE(fs::exists(dir.path() / "T.mp4.part"));
  // The retry failed too; its row is dismissed.
  journal.failed(2);
  journal.ended(2);
  EXPECT_EQ(journal.discard(2),
            std::vector<std::string>{text::utf8_from_path(dir.path() / "T.mp4.part")});
  EXPECT_TRUE(journal.discard(2).empty()); // once
  // Another failed one, left at the end of the program.
  touch(dir.path() / "U.mp4.part");
  journal.started(3, f);
  journal.named(3, "[download] Destination: " + f + "/U.mp4");
  journal.failed(3);
  journal.ended(3);
  // T.mp4.part went with entry 2 and so is not reported again; U.mp4.part is the one left.
  EXPECT_EQ(journal.discard_failed(),
            std::vector<std::string>{text::utf8_from_path(dir.path() / "U.mp4.part")});
  std::ifstream in(text::path_from_utf8(path));
  const std::string left((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(parse_journal(left), std::vector<JournalEntry>{});
}

} // namespace
} // namespace tolvane::download
