// Reading yt-dlp's output beyond the progress reports: the finished file, the error lines, the
// probe's answer and the names of yt-dlp's temporaries, all by the markers and the case rule of
// download/ytdlp/markers.h.
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "download/ytdlp/error_lines.h"
#include "download/ytdlp/finished_file.h"
#include "download/ytdlp/line_rules.h"
#include "download/ytdlp/probe_answer.h"
#include "download/ytdlp/side_files.h"
#include "text/unicode.h"

namespace tolvane::download::ytdlp {
namespace {

// One run of yt-dlp as the lines it printed, with the paths FinishedFile should offer afterwards.
// The name becomes part of the generated test's name, so it must be unique within the suite and
// hold only letters, digits and underscores.
struct FinishedCase {
  const char* name;
  std::vector<std::string> lines;
  // In order of preference: a path named by a post-processor or by an "already downloaded" line
  // comes first, the latest download destination last. Empty when no line named a file. A path
  // named both ways stands here twice.
  std::vector<std::string> candidates;
};

// googletest finds this by argument-dependent lookup and prints the case's name when a test fails,
// instead of a dump of the struct's bytes. It has to stay in the namespace of the type.
void PrintTo(const FinishedCase& c, std::ostream* os) {
  *os << c.name;
}

class FinishedFileTest : public testing::TestWithParam<FinishedCase> {};

// yt-dlp's own words for the file it produced (spellings of 2023.03.04).
TEST_P(FinishedFileTest, TakesThePathYtdlpNamed) {
  // A fresh tracker for each case, since what it answers depends on all the lines it has observed
  // so far.
  FinishedFile finished;
  for (const auto& line : GetParam().lines) {
    finished.observe(line);
  }
  // Compares the whole vectors, so a wrong order or a dropped duplicate fails as well as a wrong
  // path.
  EXPECT_EQ(finished.candidates(), GetParam().candidates);
}

// In "merged" the destination clip.f1.m4a replaces clip.f0.mp4, and the merger's name runs to the
// last quote of the line, so the quotes around q stay in it: two candidates, the merged file
// first. In "not_converted" the name itself holds "; ", so cutting at the first semicolon would
// give "/d/a" instead of "/d/a; b.mp3". The download line and the post-processor name the same
// path there, and both entries stay. The lambda at the end turns each case's name into the test's
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinishedFileTest,
    testing::Values(
        FinishedCase{"merged",
                     {"[download] Destination: /d/clip.f0.mp4",
                      "[download] Destination: /d/clip.f1.m4a",
                      "[Merger] Merging formats into \"/d/a \"q\" b.mp4\"",
                      "Deleting original file /d/clip.f1.m4a (pass -k to keep)"},
                     {"/d/a \"q\" b.mp4", "/d/clip.f1.m4a"}},
        FinishedCase{"extracted",
                     {"[download] Destination: /d/clip.m4a",
                      "[FixupM4a] Correcting container of \"/d/clip.m4a\"",
                      "[ExtractAudio] Destination: /d/clip.mp3"},
                     {"/d/clip.mp3", "/d/clip.m4a"}},
        FinishedCase{"extraction_skipped",
                     {"[download] Destination: /d/x.m4a",
                      "[ExtractAudio] Post-process file /d/x.mp3 exists, skipping"},
                     {"/d/x.mp3", "/d/x.m4a"}},
        FinishedCase{"not_converted",
                     {"[download] Destination: /d/a; b.mp3",
                      "[ExtractAudio] Not converting audio /d/a; b.mp3; file is already in target "
                      "format mp3"},
                     {"/d/a; b.mp3", "/d/a; b.mp3"}},
        FinishedCase{"converted",
                     {"[VideoConvertor] Converting video from webm to mp4; Destination: /d/v.mp4"},
                     {"/d/v.mp4"}},
        FinishedCase{"already_there",
                     {"[download] /d/clip.mp4 has already been downloaded"},
                     {"/d/clip.mp4"}},
        FinishedCase{"already_merged",
                     {"[download] /d/clip.mp4 has already been downloaded and merged"},
                     {"/d/clip.mp4"}},
        FinishedCase{"destination_only",
                     {"[download] Destination: /d/1.mp4", "[download] Destination: /d/2.mp4"},
                     {"/d/2.mp4"}},
        FinishedCase{"nothing", {"[download] 100% of 1.00MiB", "[Merger] odd"}, {}},
        // Markers in any case, as the line rules read them.
        FinishedCase{
            "merged_any_case", {"[MERGER] merging Formats INTO \"/d/M.mp4\""}, {"/d/M.mp4"}},
        FinishedCase{"extracted_any_case",
                     {"[download] Destination: /d/a.m4a", "[extractaudio] Destination: /d/a.mp3"},
                     {"/d/a.mp3", "/d/a.m4a"}},
        FinishedCase{"extraction_skipped_any_case",
                     {"[EXTRACTAUDIO] POST-PROCESS FILE /d/X.mp3 Exists, Skipping"},
                     {"/d/X.mp3"}},
        FinishedCase{"not_converted_any_case",
                     {"[ExtractAudio] not converting AUDIO /d/a.mp3; file is already in target "
                      "format mp3"},
                     {"/d/a.mp3"}},
        FinishedCase{"converted_any_case",
                     {"[videoconvertor] Converting video from webm to mp4; Destination: /d/v.mp4"},
                     {"/d/v.mp4"}},
        FinishedCase{"already_there_any_case",
                     {"[Download] /d/C.mp4 HAS ALREADY BEEN DOWNLOADED"},
                     {"/d/C.mp4"}},
        FinishedCase{"already_merged_any_case",
                     {"[download] /d/C.mp4 has already been downloaded AND MERGED"},
                     {"/d/C.mp4"}},
        FinishedCase{
            "destination_tag_any_case", {"[DOWNLOAD] Destination: /d/D.mp4"}, {"/d/D.mp4"}},
        // The key before a name is read as written, as the line rules read it.
        FinishedCase{"destination_key_as_written",
                     {"[download] Destination: /d/1.mp4", "[download] destination: /d/2.mp4",
                      "[download] DESTINATION: /d/3.mp4"},
                     {"/d/1.mp4"}},
        FinishedCase{"extraction_key_as_written", {"[ExtractAudio] destination: /d/a.mp3"}, {}},
        FinishedCase{"conversion_key_as_written",
                     {"[VideoConvertor] from a; destination: b; Destination: /d/v.mp4"},
                     {"/d/v.mp4"}},
        FinishedCase{"conversion_without_key", {"[VideoConvertor] Converting video"}, {}},
        // Only ASCII letters fold: a Kelvin sign is no "k".
        FinishedCase{"kelvin_sign_is_not_k",
                     {"[ExtractAudio] Post-process file /d/x.mp3 exists, s\u212Aipping"},
                     {}},
        // Each marker stands where yt-dlp writes it, one space apart, from the line's start.
        FinishedCase{
            "marker_not_at_the_start",
            {" [download] Destination: /d/1.mp4", "x[Merger] Merging formats into \"/d/m\""},
            {}},
        FinishedCase{
            "two_spaces_are_not_one",
            {"[download]  Destination: /d/1.mp4", "[Merger]  Merging formats into \"/d/m\""},
            {}},
        FinishedCase{"name_keeps_its_spaces",
                     {"[download] Destination: /d/ a.mp4 ",
                      "[download] /d/c.mp4  has already been downloaded"},
                     {"/d/c.mp4 ", "/d/ a.mp4 "}},
        FinishedCase{"merged_name_needs_quotes",
                     {"[Merger] Merging formats into /d/m.mp4", "[Merger] Merging formats into \""},
                     {}},
        FinishedCase{"empty_names_are_names",
                     {"[download] Destination: ", "[download]  has already been downloaded"},
                     {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

// The file tracking and the line rules read the same destination lines: on every recorded run,
// each destination the line rules count is the one the file tracking keeps, and a run in which
// they saw a destination or a post-processor names a file. As in the worker, the lines of a side
// file (a subtitle fetched before the video) go to neither.
// The path yt-dlp prints once the file is in place (--print after_move:...%(filepath)j): a JSON
// string after the prefix, escapes and all; anything else is no such line.
TEST(MovedLineTest, ReadsThePathAfterThePrefix) {
  // The raw literals pass backslashes through untouched, so moved_line gets the JSON escapes as
  // they are printed and has to decode them itself. The row ending in "\r" is an ordinary literal
  // because it needs a real carriage return, which must not end up in the path.
  const struct {
    const char* line;
    // No value where the line is to be turned down. That includes an empty JSON string: it is well
    // formed but names no file.
    std::optional<std::string> path;
  } cases[] = {
      {R"(tolvane-moved|"/下载/T \"q\" | x.mp4")", "/下载/T \"q\" | x.mp4"},
      {R"(tolvane-moved|"D:\\B站下载\\\u6d4b\u8bd5.mp4")", "D:\\B站下载\\测试.mp4"},
      {"tolvane-moved|\"/o/T.mp3\"\r", "/o/T.mp3"},
      {R"(tolvane-moved|"/o/\ud83d\ude00.mp4")", "/o/😀.mp4"},
      // A name yt-dlp could not decode: its bytes as lone surrogates, no text to find a file by.
      {R"(tolvane-moved|"/o/\udcff.mp4")", std::nullopt},
      {"tolvane-moved|NA", std::nullopt},
      {R"(tolvane-moved|"")", std::nullopt},
      {R"([download] "tolvane-moved|/o/T.mp4")", std::nullopt},
      {R"(tolvane-item||12|320x180|"T")", std::nullopt},
  };
  // All rows run within one test, so each failure prints its line to show which row it was. EXPECT
  // lets the remaining rows go on.
  for (const auto& c : cases) {
    EXPECT_EQ(download::ytdlp::moved_line(c.line), c.path) << c.line;
  }
}

// Feeds each recorded run to FinishedFile and to interpret_line side by side and compares them
// whenever the latter moves its stream counter, not just at the end, so a disagreement is reported
// at the very line that caused it.
TEST(FinishedFileTranscripts, FollowTheDestinationsTheLineRulesCount) {
  const std::filesystem::path folder = std::filesystem::path(TOLVANE_FIXTURES_DIR) / "transcripts";
  // Counted so that a folder that has lost its recordings fails at the end, instead of passing
  // because the loop had nothing to check.
  int runs = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".txt") {
      continue;
    }
    ++runs;
    // Adds the recording's relative path to every failure reported while this pass of the loop
    // lasts. The checks below print only the line.
    SCOPED_TRACE(entry.path().lexically_relative(folder).string());
    // Binary, so that Windows does not translate line ends: getline takes off the "\n" alone, and
    // a recorded "\r" reaches the parsers as it would from the program's pipe.
    std::ifstream in(entry.path(), std::ios::binary);
    // The tracker, the media filter, the stream counter and the flag all start anew for each
    // recording. Carried over, a file named in one run would satisfy the checks of the next.
    FinishedFile finished;
    download::ytdlp::MediaLines media;
    int stream_idx = 0;
    // Set once the run has shown a destination or a post-processing step. A run that failed before
    // either may end without a file, and the check after the loop leaves it alone.
    bool produced = false;
    for (std::string line; std::getline(in, line);) {
      finished.observe(line);
      if (!media.is_media(line)) {
        continue;
      }
      // interpret_line moves stream_idx on when it counts a destination. Comparing the value
      // before and after the call is how the test recognises such a line without matching its text
      // a second time.
      const int before = stream_idx;
      const auto report = interpret_line(line, "⬇ 下载视频", stream_idx);
      // A report of 96 percent is the post-processing step, as in the merge report of the worker's
      // tests. It counts as producing a file although the stream counter stands still.
      produced = produced || (report && report->pct == ScriptNumber{96LL});
      if (stream_idx == before) {
        continue;
      }
      produced = true;
      // ASSERT and not EXPECT, because the report is dereferenced below. A failure here leaves the
      // whole test, so the recordings after this one are not read.
      ASSERT_TRUE(report.has_value()) << line;
      const std::vector<std::string> candidates = finished.candidates();
      // Has to hold before back() is called, which is undefined on an empty vector.
      ASSERT_FALSE(candidates.empty()) << line;
      // The report's detail is a label, ": " and the bare file name. Searching for the first ": "
      // keeps a later one that belongs to the name. The destination is the last candidate, since a
      // post-processor's path goes in front of it, hence back() and not front(), and base_name to
      // drop the folder.
      EXPECT_EQ(report->detail.substr(report->detail.find(": ") + 2),
                text::base_name(candidates.back()))
          << line;
    }
    // The checks in the loop cover only lines that move the stream counter. This one adds the runs
    // where just a post-processing step was seen, and makes sure that no later line emptied the
    // list.
    if (produced) {
      EXPECT_FALSE(finished.candidates().empty());
    }
  }
  // Both recorded yt-dlp versions, three runs each at least.
  EXPECT_GE(runs, 6);
}

// Lines of output in the order they were printed, and the one line that should be shown as the
// reason of the failure.
struct ErrorCase {
  const char* name;
  std::vector<std::string> lines;
  // As last_error returns it: without the white space around it and cut to the length limit.
  std::string last_error;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << c.name;
}

class ErrorLinesCaseTest : public testing::TestWithParam<ErrorCase> {};

// The lines go in one by one, as they would during a run, and the choice is asked for only after
// the last.
TEST_P(ErrorLinesCaseTest, FindsTheErrorLine) {
  ErrorLines lines;
  for (const auto& line : GetParam().lines) {
    lines.keep(line);
  }
  EXPECT_EQ(lines.last_error(), GetParam().last_error);
}

// The cases fix an order of choice: the last line that starts with the error marker, else a line
// that starts with an exception's name, else simply the last line. So "ERROR: first" wins over the
// later "KeyError: 'x'", while "ERRORS: none" is no error line and the answer falls to the last
// one, "ERROR x". The length limit is 2000 characters: "ERROR: " takes 7, which leaves 1993 of the
// 2200 letters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLinesCaseTest,
    testing::Values(
        ErrorCase{
            "error_marker_any_case", {"ERROR: first", "error: second", "after"}, "error: second"},
        ErrorCase{"marker_only_at_the_start",
                  {"ERROR: first", "WARNING: ERROR: not this"},
                  "ERROR: first"},
        ErrorCase{"marker_after_white_space",
                  {"ERROR: first", "  ERROR: trimmed  ", "x"},
                  "ERROR: trimmed"},
        ErrorCase{"colon_belongs_to_the_marker", {"ERRORS: none", "ERROR x"}, "ERROR x"},
        ErrorCase{"traceback_says_its_last_line",
                  {"Traceback (most recent call last):",
                   "  File \"/usr/lib/python3/dist-packages/"
                   "yt_dlp/cookies.py\", line 1272, in open",
                   "    with open(file, 'w') as f:", "         ^^^^^^^^^^^^^^^^^^^^^",
                   "FileNotFoundError: [Errno 2] No such file "
                   "or directory: '/tmp/gone/cookies.txt'"},
                  "FileNotFoundError: [Errno 2] No such file or "
                  "directory: '/tmp/gone/cookies.txt'"},
        ErrorCase{
            "traceback_after_a_dotted_name",
            {"Traceback (most recent call last):", "  File \"yt_dlp/YoutubeDL.py\", line 1, in x",
             "yt_dlp.utils.DownloadError: boom", "  File \"yt_dlp/__init__.py\", line 2, in y"},
            "yt_dlp.utils.DownloadError: boom"},
        ErrorCase{"error_line_before_a_traceback",
                  {"ERROR: first",
                   "Traceback (most recent call "
                   "last):",
                   "KeyError: 'x'"},
                  "ERROR: first"},
        ErrorCase{"no_exception_name_is_no_exception",
                  {"ValueError-ish: no", "[download] 5% of x", "Errors: none", "done"},
                  "done"},
        ErrorCase{"cut_to_a_raw_line",
                  {"ERROR: " + std::string(2200, 'e'), "later"},
                  "ERROR: " + std::string(1993, 'e')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ErrorLinesTest, PrefersTheLastErrorLine) {
  ErrorLines lines;
  // With no line kept the answer is an empty string, so a caller can ask at any time.
  EXPECT_EQ(lines.last_error(), "");
  lines.keep("ERROR: first");
  lines.keep("ERROR: second");
  // Neither ordinary text nor an empty line after an error takes its place.
  lines.keep("  trailing words  ");
  lines.keep("");
  EXPECT_EQ(lines.last_error(), "ERROR: second");
  // Twenty more lines are enough to push both errors out. A limit raised so far that "ERROR:
  // second" survives them would fail the check below.
  for (int i = 0; i < 20; ++i) {
    lines.keep("noise " + std::to_string(i));
  }
  // Only the last few lines are kept: the errors have gone by now.
  EXPECT_EQ(lines.last_error(), "noise 19");
}

// What the probe printed and the fields read from it. The two orders differ: a line is number,
// duration, size, title, while ProbeFields begins with the title and ends with the number.
struct ProbeCase {
  const char* name;
  std::string out;
  // The number is 0 when the line gives none or one that cannot be read, as for "x1".
  ProbeFields fields;
};

void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

class ProbeAnswerTest : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeAnswerTest, SplitsTheFields) {
  EXPECT_EQ(parse_probe_output(GetParam().out), GetParam().fields);
}

// Only the first three bars separate: "3|61.5|NA|a|b|c" gives number 3, duration 61.5, size NA and
// the title "a|b|c". With fewer than three bars the whole line is the title and the other fields
// become "?"; with no text at all the title gets a placeholder too. A title is decoded as JSON
// only if all of it is one JSON string, so "a" "b" stays as it is. A bare NA means no title,
// whereas a quoted "NA" is a title of that name. Of several lines the first counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeAnswerTest,
    testing::Values(ProbeCase{"four_fields", "|12|320x180|T\n", {"T", "12", "320x180", 0}},
                    ProbeCase{"nothing", " \n\u3000", {"未知", "?", "?", 0}},
                    ProbeCase{"title_only", "\t只有标题 \n", {"只有标题", "?", "?", 0}},
                    ProbeCase{"too_few_bars_is_a_title", "T|12|x", {"T|12|x", "?", "?", 0}},
                    ProbeCase{"empty_fields", "|||", {"", "", "", 0}},
                    ProbeCase{"title_keeps_bars", "3|61.5|NA|a|b|c", {"a|b|c", "61.5", "NA", 3}},
                    ProbeCase{"first_of_several", "1|1|2|A\r\n2|3|4|B\n", {"A", "1", "2", 1}},
                    ProbeCase{"odd_number_is_none", "x1|1|2|A", {"A", "1", "2", 0}},
                    ProbeCase{"json_title",
                              "|1|2|\"\\u5408\\u96c6 \\\"a\\\"\\nb|c\"\n",
                              {"合集 \"a\"\nb|c", "1", "2", 0}},
                    ProbeCase{"no_title", "2|NA|NA|NA\n", {"", "NA", "NA", 2}},
                    ProbeCase{"a_title_that_is_na", "|1|2|\"NA\"", {"NA", "1", "2", 0}},
                    ProbeCase{"json_that_is_no_string_is_text",
                              "|1|2|\"a\" \"b\"",
                              {"\"a\" \"b\"", "1", "2", 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A listing as yt-dlp prints it for an address of several items (--flat-playlist), odd titles
// included, and whether it is one to choose from.
struct ListingCase {
  const char* name;
  std::string out;
  // One entry for each line that is not blank, in the order printed.
  std::vector<ProbeFields> items;
  // What lists_several should say of these items; false for a single item even when it carries a
  // number.
  bool several;
};

void PrintTo(const ListingCase& c, std::ostream* os) {
  *os << c.name;
}

class ProbeListingTest : public testing::TestWithParam<ListingCase> {};

TEST_P(ProbeListingTest, ListsEveryItem) {
  // Parsed once, and the same items then go to lists_several, so the second check judges the real
  // listing and not the expected one.
  const auto items = parse_probe_listing(GetParam().out);
  EXPECT_EQ(items, GetParam().items);
  EXPECT_EQ(lists_several(items), GetParam().several);
}

// Blank lines give no item, yet "4|4|NA|" does, with an empty title. This differs from
// parse_probe_output, which answers blank text with placeholder fields. For a choice it takes more
// than one numbered item: "3|9|NA|P3" alone is none, and neither are two lines of which the first
// lacks its number and so gets 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProbeListingTest,
    testing::Values(
        ListingCase{"collection",
                    "1|NA|NA|合集测试 (1)\n2|NA|NA|合集测试 (2)\n3|61|NA|合集测试 (3)\n",
                    {{"合集测试 (1)", "NA", "NA", 1},
                     {"合集测试 (2)", "NA", "NA", 2},
                     {"合集测试 (3)", "61", "NA", 3}},
                    true},
        ListingCase{"odd_titles",
                    "1|1|NA|<b>粗</b><script>x()</script>\r\n2|2|NA|a | b || c\r\n"
                    "3|3|NA|😀👨‍👩‍👧‍👦🇨🇳\n4|4|NA|\n\n",
                    {{"<b>粗</b><script>x()</script>", "1", "NA", 1},
                     {"a | b || c", "2", "NA", 2},
                     {"😀👨‍👩‍👧‍👦🇨🇳", "3", "NA", 3},
                     {"", "4", "NA", 4}},
                    true},
        ListingCase{"one_item_of_a_list", "3|9|NA|P3\n", {{"P3", "9", "NA", 3}}, false},
        ListingCase{"single_video", "|12|320x180|T\n", {{"T", "12", "320x180", 0}}, false},
        ListingCase{"lines_without_numbers",
                    "|1|NA|A\n2|2|NA|B\n",
                    {{"A", "1", "NA", 0}, {"B", "2", "NA", 2}},
                    false},
        ListingCase{"nothing", "\n \n", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The address of the item's page, after its own prefix: a short link's video, as yt-dlp followed
// it.
TEST(AddressLineTest, ReadsThePagesAddressAndNothingElse) {
  // The prefix counts only at the very start of the line, so neither an item line that holds an
  // address nor a destination that contains the prefix is read as one. NA and an empty rest both
  // give no value, and a trailing "\r" is dropped from the address.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"tolvane-address|https://www.bilibili.com/video/BV17x411w7KC/?p=2",
       "https://www.bilibili.com/video/BV17x411w7KC/?p=2"},
      {"tolvane-address|https://www.bilibili.com/video/BV17x411w7KC\r",
       "https://www.bilibili.com/video/BV17x411w7KC"},
      {"tolvane-address|NA", std::nullopt},
      {"tolvane-address|", std::nullopt},
      {"tolvane-item||42|1280x720|\"https://www.bilibili.com/video/BV17x411w7KC\"", std::nullopt},
      {"[download] Destination: tolvane-address|x.mp4", std::nullopt},
  };
  for (const auto& [line, address] : cases) {
    EXPECT_EQ(address_line(line), address) << line;
  }
}

// A bare file name, without a folder, and whether its form alone marks it as one of yt-dlp's
// temporaries.
struct TemporaryCase {
  const char* name;
  std::string file;
  bool temporary;
};

void PrintTo(const TemporaryCase& c, std::ostream* os) {
  *os << c.name;
}

class TemporaryNameTest : public testing::TestWithParam<TemporaryCase> {};

TEST_P(TemporaryNameTest, KnowsYtdlpsTemporaries) {
  EXPECT_EQ(is_ytdlp_temporary(GetParam().file), GetParam().temporary);
}

// Two forms count: an ending (.part, .ytdl, .temp, .part-Frag with a number) and a mark before the
// extension (.temp, or .f with digits). "T.f137.mp4" therefore matches, but "T.f.mp4" has no
// digits, "T.fx1.mp4" has a letter among them, and "f137.mp4" has no name in front of the mark.
INSTANTIATE_TEST_SUITE_P(Cases, TemporaryNameTest,
                         testing::Values(TemporaryCase{"part", "T.mp4.part", true},
                                         TemporaryCase{"ytdl", "T.mp4.ytdl", true},
                                         TemporaryCase{"temp", "T.temp", true},
                                         TemporaryCase{"fragment", "T.f0.mp4.part-Frag12", true},
                                         TemporaryCase{"temp_before_extension", "T.temp.mp3", true},
                                         TemporaryCase{"merge_stream", "T.f137.mp4", true},
                                         TemporaryCase{"finished_video", "T.mp4", false},
                                         TemporaryCase{"finished_sound", "T.mp3", false},
                                         TemporaryCase{"f_without_number", "T.f.mp4", false},
                                         TemporaryCase{"f_with_letters", "T.fx1.mp4", false},
                                         TemporaryCase{"format_as_the_name", "f137.mp4", false},
                                         TemporaryCase{"dot_file", ".f137", false},
                                         // File names are yt-dlp's own, compared as written.
                                         TemporaryCase{"upper_case_part", "T.mp4.PART", false},
                                         TemporaryCase{"upper_case_format", "T.F137.mp4", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Which folder entries a stopped download may remove: only those its own announced names imply.
TEST(PartialFilesTest, OnlyTheNamesThisDownloadAnnouncedAndTheirTemporaries) {
  // Observes what a merge of two streams prints. is_partial then answers from these three names,
  // unlike is_ytdlp_temporary, which looks at the form of a name alone: "U.mp4.part" has the form
  // of a temporary but belongs to none of them.
  FinishedFile named;
  for (const char* line : {
           "[download] Destination: /out/T.f30080.mp4",
           "[download] Destination: /out/T.f30280.m4a",
           "[Merger] Merging formats into \"/out/T.mp4\"",
       }) {
    named.observe(line);
  }
  // Bare names as a folder listing gives them, although the lines above announce full paths. After
  // an announced name the whole rest has to match: ".part-Frag3" does, while ".part-Frag",
  // ".part-Frag3x" and ".parts" do not.
  const std::pair<const char*, bool> cases[] = {
      {"T.f30080.mp4", true},            // one stream of the merge
      {"T.f30280.m4a.part", true},       // a stream still arriving
      {"T.f30280.m4a.ytdl", true},       // its resume notes
      {"T.f30080.mp4.part-Frag3", true}, // a fragment
      {"T.f30080.mp4.part-Frag3.part", true},
      {"T.temp.mp4", true},    // the merge before its rename
      {"T.mp4", false},        // a finished file is never partial
      {"U.f30080.mp4", false}, // another download's stream
      {"U.mp4.part", false},   // another download's partial file
      {"U.temp.mp4", false},
      {"T.f30080.mp4.bak", false}, // the user's own file beside it
      {"T.f30080.mp4x.part", false},
      // The user's files that merely begin like yt-dlp's.
      {"T.f30080.mp4.partial-notes", false},
      {"T.f30080.mp4.parts", false},
      {"T.f30080.mp4.part.bak", false},
      {"T.f30080.mp4.part-Frag", false},
      {"T.f30080.mp4.part-Frag3x", false},
      {"T.f30080.mp4.part-Frag3.part.old", false},
      {"T.f30080.mp4.part-Fragment", false},
      {"T.f30080.mp4.ytdl.txt", false},
  };
  for (const auto& [name, partial] : cases) {
    EXPECT_EQ(named.is_partial(name), partial) << name;
  }
  // A tracker that has observed nothing claims nothing, so a download stopped before its first
  // destination has no files to remove.
  EXPECT_FALSE(FinishedFile().is_partial("T.mp4.part"));
}

// yt-dlp leaves out of what it prints the bytes of a name that are not UTF-8: a path in the
// download's folder gets the folder's bytes back, nothing else changes.
TEST(FolderBytesTest, PathsInTheFolderGetItsBytesBack) {
  // The byte E9 followed by "o" is not valid UTF-8, so the printed form of this folder is "Vidos".
  // A hex escape in C++ takes in every hex digit that follows; it ends here only because "o" is
  // none, so a name with a letter from a to f in that place would need a split literal.
  const std::string folder = "/home/u/Vid\xe9os";
  // Each occurrence in a line is restored, as the row with two paths shows. The match has to end
  // where the folder's name ends: "/home/u/Vidosx" begins with the same letters but is another
  // folder and stays unchanged.
  const std::pair<std::string, std::string> cases[] = {
      {"[download] Destination: /home/u/Vidos/T.f30080.mp4",
       "[download] Destination: /home/u/Vid\xe9os/T.f30080.mp4"},
      {"[Merger] Merging formats into \"/home/u/Vidos/T.mp4\"",
       "[Merger] Merging formats into \"/home/u/Vid\xe9os/T.mp4\""},
      {"Deleting original file /home/u/Vidos/a.m4a; /home/u/Vidos/b.m4a",
       "Deleting original file /home/u/Vid\xe9os/a.m4a; /home/u/Vid\xe9os/b.m4a"},
      {"[download]  50.0% of 1.00MiB", "[download]  50.0% of 1.00MiB"},
      {"[download] Destination: /home/u/Vidosx/T.mp4",
       "[download] Destination: /home/u/Vidosx/T.mp4"},
  };
  for (const auto& [printed, restored] : cases) {
    EXPECT_EQ(with_folder_bytes(printed, folder), restored) << printed;
  }
  // A folder whose name is UTF-8 is printed as it is.
  EXPECT_EQ(with_folder_bytes("[download] Destination: /视频/T.mp4", "/视频"),
            "[download] Destination: /视频/T.mp4");
}

// A conversion writes under its final name from the start: until yt-dlp deletes its source, the
// result is half written and both are this download's partial files.
TEST(PartialFilesTest, AConversionIsWholeOnlyOnceItsSourceIsDeleted) {
  // One line of output and what the tracker should answer right after it, with the lines before it
  // still in effect.
  struct Step {
    const char* line;
    // The path of the result once it is known to be complete; no value until then.
    std::optional<std::string> whole;
    bool result_partial;
    bool source_partial;
  };
  // A destination by itself makes neither name partial and nothing whole. The extraction line
  // makes both partial, because T.mp3 is being written while T.m4a is still its source. The
  // deletion line ends that: T.mp3 is whole and nothing is partial any more. The note "(pass -k to
  // keep)" is no part of the deleted file's name.
  const Step steps[] = {
      {"[download] Destination: /out/T.m4a", std::nullopt, false, false},
      {"[ExtractAudio] Destination: /out/T.mp3", std::nullopt, true, true},
      {"Deleting original file /out/T.m4a (pass -k to keep)", "/out/T.mp3", false, false},
  };
  // One tracker for all the steps, outside the loop, since each answer builds on the earlier
  // lines.
  FinishedFile named;
  for (const auto& [line, whole, result_partial, source_partial] : steps) {
    named.observe(line);
    EXPECT_EQ(named.whole_final_path(), whole) << line;
    EXPECT_EQ(named.is_partial("T.mp3"), result_partial) << line;
    EXPECT_EQ(named.is_partial("T.m4a"), source_partial) << line;
    // A name that no line mentioned is not partial at any step, even while a conversion runs.
    EXPECT_FALSE(named.is_partial("U.mp3")) << line;
  }
  // A video conversion follows the same rule. No deletion line comes here, so its result stays
  // partial to the end.
  FinishedFile converted;
  converted.observe("[download] Destination: /out/T.webm");
  converted.observe("[VideoConvertor] Converting video from webm to mp4; Destination: /out/T.mp4");
  EXPECT_EQ(converted.whole_final_path(), std::nullopt);
  EXPECT_TRUE(converted.is_partial("T.mp4"));
  // A merge takes its name only when it succeeded.
  FinishedFile merged;
  // One line is enough for a merge: the path is whole at once, with no deletion to wait for.
  merged.observe("[Merger] Merging formats into \"/out/T.mp4\"");
  EXPECT_EQ(merged.whole_final_path(), "/out/T.mp4");
  EXPECT_FALSE(merged.is_partial("T.mp4"));
}

TEST(PartialFilesTest, AlreadyDownloadedIsNoticed) {
  const std::pair<const char*, bool> cases[] = {
      {"[download] /out/T.mp4 has already been downloaded", true},
      {"[download] /out/T.mp4 has already been downloaded and merged", true},
      {"[download] Destination: /out/T.mp4", false},
      {"[Merger] Merging formats into \"/out/T.mp4\"", false},
  };
  for (const auto& [line, already] : cases) {
    // A new tracker for each row: the first two rows set the answer to true, and a shared one
    // could carry that into the rows that expect false.
    FinishedFile named;
    named.observe(line);
    EXPECT_EQ(named.already_downloaded(), already) << line;
  }
}

} // namespace
} // namespace tolvane::download::ytdlp
