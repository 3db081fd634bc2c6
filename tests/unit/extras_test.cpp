// What is saved with a download besides its media: the preferences 字幕 / 弹幕 / 封面, the options
// they give yt-dlp, what yt-dlp 2025.04.30 prints when it saves them (recorded transcripts), that
// none of it is taken for the media or moves its bar, and what the row says.
#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/api.h"
#include "download/commands.h"
#include "download/danmaku_subtitles.h"
#include "download/worker.h"
#include "download/ytdlp/finished_file.h"
#include "download/ytdlp/line_rules.h"
#include "download/ytdlp/side_files.h"
#include "preferences/preferences.h"
#include "support/fake_ytdlp.h"
#include "support/temp_dir.h"
#include "tolvane/build_settings.h"

namespace tolvane {
namespace {

using download::ytdlp::FinishedFile;
using download::ytdlp::MediaLines;
using download::ytdlp::SideFiles;
using Json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

// One row of the table: the preferences as JSON, whether only the sound is wanted, and the exact
// options expected. An empty args means no option at all, not that the row leaves them unchecked.
struct ExtraCase {
  // Used as the GoogleTest name suffix, so it must be unique in its table and made of letters,
  // digits and underscores.
  const char* name;
  Json preferences;
  bool audio;
  Args args;
};

// GoogleTest finds this overload by the argument's namespace and prints the row by name in a
// failure; without it the report would show the struct as raw bytes.
void PrintTo(const ExtraCase& c, std::ostream* os) {
  *os << c.name;
}

class ExtraArgumentsTest : public testing::TestWithParam<ExtraCase> {};

// The options are checked twice: on their own for exact content and order, then as one unbroken
// stretch of the whole command, so neither function can reorder or split them unnoticed.
TEST_P(ExtraArgumentsTest, EachChoiceGivesItsOptions) {
  const ExtraCase& c = GetParam();
  const DownloadChoices choices = preferences::download_choices(c.preferences);
  EXPECT_EQ(download::extra_arguments(c.audio, choices), c.args);
  // In the download's command line, before the address.
  const Args run = download::download_command("yt-dlp", "OUT", "ADDR", c.audio, choices);
  // An empty pattern is found at run.begin(), so for the "nothing" row this passes whatever the
  // command holds; the equality above is what checks that row.
  EXPECT_TRUE(std::search(run.begin(), run.end(), c.args.begin(), c.args.end()) != run.end());
  // With the address in last place, the stretch found above has to stand before it.
  EXPECT_EQ(run.back(), "ADDR");
}

// A brace list of pairs that begin with a string becomes a JSON object, so {{"subtitles", "srt"}}
// is {"subtitles": "srt"}. The rows show two rules: "all,-danmaku" keeps the danmaku out of
// subtitles that are converted or embedded, and --ignore-errors comes in only where the danmaku is
// fetched in the same run as the video.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExtraArgumentsTest,
    testing::Values(ExtraCase{"nothing", Json::object(), false, {}},
                    ExtraCase{
                        "srt_beside",
                        {{"subtitles", "srt"}},
                        false,
                        {"--write-subs", "--sub-langs", "all,-danmaku", "--convert-subs", "srt"}},
                    ExtraCase{"subtitles_embedded",
                              {{"subtitles", "embed"}},
                              false,
                              {"--sub-langs", "all,-danmaku", "--embed-subs"}},
                    ExtraCase{"cover_beside",
                              {{"cover", "jpg"}},
                              false,
                              {"--write-thumbnail", "--convert-thumbnails", "jpg"}},
                    ExtraCase{"cover_embedded_in_the_mp3",
                              {{"cover", "embed"}},
                              true,
                              {"--embed-thumbnail", "--convert-thumbnails", "jpg"}},
                    // Without subtitles the danmaku comes in the download's own run, and
                    // its failure must not fail the video.
                    ExtraCase{"danmaku_in_the_run",
                              {{"danmaku", "xml"}},
                              false,
                              {"--write-subs", "--sub-langs", "danmaku", "--ignore-errors"}},
                    ExtraCase{"danmaku_as_ass_with_the_cover",
                              {{"danmaku", "ass"}, {"cover", "embed"}},
                              false,
                              {"--write-subs", "--sub-langs", "danmaku", "--ignore-errors",
                               "--embed-thumbnail", "--convert-thumbnails", "jpg"}},
                    // Subtitles and danmaku belong to a video; beside converted or embedded
                    // subtitles the danmaku has its own run.
                    ExtraCase{"sound_only_takes_the_cover_alone",
                              {{"subtitles", "srt"}, {"danmaku", "xml"}, {"cover", "jpg"}},
                              true,
                              {"--write-thumbnail", "--convert-thumbnails", "jpg"}},
                    ExtraCase{"everything_in_the_video",
                              {{"subtitles", "embed"}, {"danmaku", "xml"}, {"cover", "embed"}},
                              false,
                              {"--sub-langs", "all,-danmaku", "--embed-subs", "--embed-thumbnail",
                               "--convert-thumbnails", "jpg"}}),
    [](const auto& info) { return std::string(info.param.name); });

// --skip-download keeps yt-dlp from fetching the media again, while --write-subs still saves the
// track. The same "OUT" as the download gives both files one base name.
TEST(DanmakuCommandTest, TakesTheTrackAloneNamedAsTheVideo) {
  // The 720 and the subtitles chosen here must leave no trace in the command. What does reach it
  // is the cookies file, and the item number 3 given in the call becomes --playlist-items.
  const DownloadChoices choices{"", "/c/cookies.txt", 720, Extra::beside, true, Extra::none};
  EXPECT_EQ(
      download::danmaku_command("yt-dlp", "OUT", "ADDR", choices, 3),
      (Args{"yt-dlp", "--skip-download", "--write-subs", "--sub-langs", "danmaku", "--newline",
            "-o", "OUT", "--playlist-items", "3", "--cookies", "/c/cookies.txt", "ADDR"}));
}

// Follows the values from defaults through merged to download_choices, then offers merged one bad
// value at a time.
TEST(ExtraPreferencesTest, AreRememberedWithTheOthersAndCheckedLikeThem) {
  const Json defaults = preferences::defaults();
  EXPECT_EQ(defaults["subtitles"], "none");
  EXPECT_EQ(defaults["danmaku"], "none");
  EXPECT_EQ(defaults["cover"], "none");
  // The danmaku is left out on purpose: a key that is not given keeps its default, so "none" must
  // come out below as false.
  const Json chosen = preferences::merged(defaults, {{"subtitles", "srt"}, {"cover", "embed"}});
  const DownloadChoices choices = preferences::download_choices(chosen);
  EXPECT_EQ(choices.subtitles, Extra::beside);
  EXPECT_FALSE(choices.danmaku);
  EXPECT_EQ(choices.cover, Extra::embedded);
  EXPECT_EQ(defaults["danmakuFilter"], Json::array());
  // "ass" sets both danmaku and danmaku_ass, since the track has to be fetched before it can be
  // converted. The keywords must arrive in the order given.
  const DownloadChoices subtitled = preferences::download_choices(preferences::merged(
      defaults, {{"danmaku", "ass"}, {"danmakuFilter", Json::array({"剧透", "前方"})}}));
  EXPECT_TRUE(subtitled.danmaku);
  EXPECT_TRUE(subtitled.danmaku_ass);
  EXPECT_EQ(subtitled.danmaku_blocked, (std::vector<std::string>{"剧透", "前方"}));
  // No area was given in this merge, so 75 is the default coming through.
  EXPECT_EQ(subtitled.danmaku_area, 75);
  // The area is read even though the danmaku itself is still "none" here.
  EXPECT_EQ(preferences::download_choices(preferences::merged(defaults, {{"danmakuArea", 50}}))
                .danmaku_area,
            50);
  // A filter is accepted beside "xml" as well; danmaku_ass is what tells this choice from the one
  // above.
  const DownloadChoices xml = preferences::download_choices(
      preferences::merged(defaults, {{"danmaku", "xml"}, {"danmakuFilter", Json::array({"x"})}}));
  EXPECT_TRUE(xml.danmaku);
  EXPECT_FALSE(xml.danmaku_ass);
  // Each pair is merged alone into valid defaults, so a throw can only come from that pair. The
  // formats do not cross over: "ass" is refused for subtitles and "srt" for danmaku. 60 is refused
  // although it lies between the accepted 50 and 75, so the area is not a free range, and "50"
  // fails for being a string. The filter is bounded both ways: one keyword of 201 characters is
  // too long, and 501 keywords are too many.
  for (const auto& [key, bad] : std::vector<std::pair<std::string, Json>>{
           {"subtitles", "ass"},
           {"danmaku", true},
           {"danmaku", "srt"},
           {"cover", "png"},
           {"cover", ""},
           {"danmakuFilter", "剧透"},
           {"danmakuFilter", Json::array({1})},
           {"danmakuFilter", Json::array({std::string(201, 'x')})},
           {"danmakuFilter", Json(std::vector<std::string>(501, "x"))},
           {"danmakuArea", 60},
           {"danmakuArea", "50"},
           {"danmakuArea", 0}}) {
    EXPECT_THROW(preferences::merged(defaults, {{key, bad}}), std::invalid_argument) << key;
  }
}

// Gives the recorded output line by line. A file that cannot be opened gives an empty vector and
// no error, so a caller has to notice that itself.
std::vector<std::string> transcript(const std::string& name) {
  // Binary mode keeps the recorded bytes as they are on every platform, including a carriage
  // return at a line's end.
  std::ifstream in(std::string(TOLVANE_FIXTURES_DIR) + "/transcripts/2025.04.30/" + name + ".txt",
                   std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The name does double duty: it names the test and also the transcript file that is read, so
// renaming a row means renaming its recording.
struct TranscriptCase {
  const char* name;
  bool audio;
  Json preferences;
  const char* media; // the end of the file yt-dlp produced
  int streams;       // the media's own streams
  const char* note;  // what the row says
};

void PrintTo(const TranscriptCase& c, std::ostream* os) {
  *os << c.name;
}

class ExtrasTranscriptTest : public testing::TestWithParam<TranscriptCase> {};

// Read as the worker reads them: the finished file is the media, never a subtitle or the cover;
// their lines make no report and count as no stream; what was saved is what the row says.
TEST_P(ExtrasTranscriptTest, TheMediaIsTheFinishedFileAndTheRowSaysWhatCameWithIt) {
  const TranscriptCase& c = GetParam();
  const auto lines = transcript(c.name);
  // Stops here when the recording is missing or cut short, since the later checks would then fail
  // for a misleading reason.
  ASSERT_GT(lines.size(), 5u);
  FinishedFile finished;
  SideFiles side;
  MediaLines media;
  // Lives outside the loop because interpret_line carries the stream count from line to line
  // through it. Nothing else changes it, so its final value shows how many streams were taken for
  // media.
  int stream_idx = 0;
  double best = 0;
  for (const std::string& line : lines) {
    // Both collectors get every line, ahead of the filter below: the lines that name a subtitle or
    // a cover are the ones SideFiles needs and interpret_line must not see.
    finished.observe(line);
    side.observe(line);
    if (!media.is_media(line)) {
      continue;
    }
    if (const auto report = download::ytdlp::interpret_line(line, "⬇ 下载视频", stream_idx)) {
      // A report that names a .vtt or .xml file would mean that a side file's line had passed
      // is_media.
      EXPECT_EQ(report->detail.find(".vtt"), std::string::npos) << line;
      EXPECT_EQ(report->detail.find(".xml"), std::string::npos) << line;
      // The percentage is a variant of Fractional and plain numbers. The constexpr branch compiles
      // only the conversion that fits the alternative, and both give a double, as std::visit needs
      // one return type.
      const double pct = std::visit(
          [](auto v) {
            if constexpr (std::is_same_v<decltype(v), Fractional>) {
              return v.value;
            } else {
              return static_cast<double>(v);
            }
          },
          report->pct);
      // Keeps the highest percentage rather than the last, so the check below does not depend on
      // which report comes at the end.
      best = std::max(best, pct);
    }
  }
  // Must be an ASSERT: front() on an empty list is undefined.
  ASSERT_FALSE(finished.candidates().empty());
  // Only the end of the path is compared, so a row need not know the folder used when the
  // transcript was recorded.
  EXPECT_TRUE(finished.candidates().front().ends_with(c.media)) << finished.candidates().front();
  EXPECT_EQ(stream_idx, c.streams);
  // Guards against a filter that is too strict: if the media's own lines were dropped too, no
  // report would be made and best would stay 0.
  EXPECT_GT(best, 5.0);
  EXPECT_EQ(
      download::ytdlp::side_file_note(preferences::download_choices(c.preferences), c.audio, side),
      c.note);
}

// In "extras_audio" the subtitles are chosen but only sound is fetched, so the note first says
// that sound has no subtitles or danmaku, then that the cover was embedded. The chosen "srt" must
// not show up as missing.
INSTANTIATE_TEST_SUITE_P(Recorded, ExtrasTranscriptTest,
                         testing::Values(TranscriptCase{"extras_beside",
                                                        false,
                                                        {{"subtitles", "srt"}, {"cover", "jpg"}},
                                                        "合集测试 (1) P01.mp4",
                                                        1,
                                                        "已保存字幕、封面"},
                                         TranscriptCase{
                                             "extras_embedded",
                                             false,
                                             {{"subtitles", "embed"}, {"cover", "embed"}},
                                             "合集测试 (1) P01.mp4",
                                             1,
                                             "已嵌入字幕、封面"},
                                         TranscriptCase{"extras_audio",
                                                        true,
                                                        {{"cover", "embed"}, {"subtitles", "srt"}},
                                                        "合集测试 (2) P02.mp3",
                                                        1,
                                                        "仅音频不含字幕、弹幕，已嵌入封面"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share the suite name because the parameterized tests are registered with the
// prefix "Recorded/".
TEST(ExtrasTranscriptTest, TheDanmakuRunSavesTheTrack) {
  SideFiles side;
  for (const std::string& line : transcript("extras_danmaku")) {
    side.observe(line);
  }
  EXPECT_TRUE(side.danmaku_written());
  // yt-dlp announces the danmaku as a video subtitle, so the track has to be told from real
  // subtitles by its name and must not count as both.
  EXPECT_FALSE(side.subtitles_written());
  const DownloadChoices choices{"", "", 0, Extra::none, true, Extra::none};
  EXPECT_EQ(download::ytdlp::side_file_note(choices, false, side), "已保存弹幕");
}

// Holds lines written by hand and ready-made choices, so the note can be tested for situations
// that the recordings do not contain, without going through the preferences.
struct NoteCase {
  const char* name;
  std::vector<std::string> lines;
  DownloadChoices choices;
  bool audio;
  const char* note;
};

void PrintTo(const NoteCase& c, std::ostream* os) {
  *os << c.name;
}

class SideNoteTest : public testing::TestWithParam<NoteCase> {};

// The note depends on three things only: the choices, whether it is sound alone, and what
// SideFiles gathered from the lines.
TEST_P(SideNoteTest, SaysWhatWasSavedAndWhatWasNot) {
  const NoteCase& c = GetParam();
  SideFiles side;
  for (const auto& line : c.lines) {
    side.observe(line);
  }
  EXPECT_EQ(download::ytdlp::side_file_note(c.choices, c.audio, side), c.note);
}

// The last three values of the choices are subtitles, danmaku and cover, and the note keeps that
// order whatever order the lines come in: "already_present_counts" sees subtitles, cover, danmaku
// and still gives 字幕、弹幕、封面. In "nothing_chosen" a subtitle is written but was not asked for, so
// the note is empty. In "embedding_skipped" no embedding line follows the written file, so it says
// saved, not embedded.
INSTANTIATE_TEST_SUITE_P(
    Cases, SideNoteTest,
    testing::Values(
        NoteCase{"nothing_chosen", {"[info] Writing video subtitles to: T.zh.srt"}, {}, false, ""},
        NoteCase{"a_video_without_subtitles_or_cover",
                 {"[info] There are no subtitles for the requested languages"},
                 {"", "", 0, Extra::beside, true, Extra::beside},
                 false,
                 "没有字幕、弹幕、封面"},
        NoteCase{"already_present_counts",
                 {"[info] Video subtitle zh-Hans.srt is already present",
                  "[info] Video thumbnail is already present",
                  "[info] Video subtitle danmaku.xml is already present"},
                 {"", "", 0, Extra::beside, true, Extra::beside},
                 false,
                 "已保存字幕、弹幕、封面"},
        // An embedding that did not happen leaves the file beside the video.
        NoteCase{"embedding_skipped",
                 {"[info] Writing video subtitles to: T.zh.vtt"},
                 {"", "", 0, Extra::embedded, false, Extra::none},
                 false,
                 "已保存字幕"},
        NoteCase{"upper_case_markers",
                 {"[INFO] Writing video thumbnail 1 to: T.webp",
                  "[EMBEDTHUMBNAIL] ffmpeg: Adding thumbnail to \"T.mp3\""},
                 {"", "", 0, Extra::none, false, Extra::embedded},
                 true,
                 "已嵌入封面"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SideFileTest, SubtitlesDanmakuAndCoversAreSideFilesAndMediaIsNot) {
  // The extension counts in either case, as ".SRT" shows, and a folder before the name makes no
  // difference.
  for (const char* name : {"T.zh-Hans.srt", "T.ai-zh.SRT", "T.danmaku.xml", "T.jpg", "T.webp",
                           "/out/T.zh.vtt", "T.png"}) {
    EXPECT_TRUE(download::ytdlp::is_side_file(name)) << name;
  }
  // The last extension decides, so "T.srt.mp4" is media; "jpg" without a dot is a bare name and
  // has no extension at all.
  for (const char* name : {"T.mp4", "T.mp3", "T.srt.mp4", "T.m4a", "jpg"}) {
    EXPECT_FALSE(download::ytdlp::is_side_file(name)) << name;
  }
}

TEST(SideFileTest, TheNewestEntryIsNeverASideFile) {
  testing_support::TempDir dir;
  // The temporary stream closes at the end of this statement. That has to happen before the time
  // is set below, or the late write would make the file new again.
  std::ofstream(dir.path() / "T.mp4") << "m";
  // An hour of age makes the video clearly older than both side files, so a choice by time alone
  // would return one of them.
  std::filesystem::last_write_time(
      dir.path() / "T.mp4", std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  std::ofstream(dir.path() / "T.jpg") << "c";
  std::ofstream(dir.path() / "T.zh.srt") << "s";
  EXPECT_EQ(download::ytdlp::newest_new_entry(dir.utf8(), {}, "T"), dir.utf8("T.mp4"));
}

// danmaku_exit is the exit code of the danmaku's own run, and runs is how many yt-dlp calls the
// worker is expected to make.
struct WorkerCase {
  const char* name;
  bool audio;
  int danmaku_exit;
  std::size_t runs;
  const char* note;
};

void PrintTo(const WorkerCase& c, std::ostream* os) {
  *os << c.name;
}

class ExtrasWorkerTest : public testing::TestWithParam<WorkerCase> {};

// The danmaku's own run comes after a finished video is in the history and adds to its row; it
// fails without failing the download; sound only has none.
TEST_P(ExtrasWorkerTest, TheRowSaysWhatCameWithTheFile) {
  const WorkerCase& c = GetParam();
  const std::string media = c.audio ? "T.mp3" : "T.mp4";
  // The probe line has an empty playlist index, then 12 seconds, the resolution and the title as
  // JSON. The download brings a subtitle to 100% before the video starts; the video's 20.0% must
  // still show as 14%, seven tenths of it, as it would with no subtitle before it.
  const nlohmann::json scenario{
      {"probe", {{"steps", {{{"out", "|12|320x180|\"T\"\n"}}}}, {"exit", 0}}},
      {"download",
       {{"steps",
         {{{"out", "[info] Writing video subtitles to: {dir}/T.zh.srt\n"}},
          {{"out", "[download] Destination: {dir}/T.zh.srt\n"}},
          {{"out", "[download] 100% of 1.00KiB in 00:00:00 at 1.00KiB/s\n"}},
          {{"create", "T.zh.srt"}, {"size", 10}},
          {{"out", "[download] Destination: {dir}/" + media + "\n"}},
          {{"out", "[download]  20.0% of 1.00MiB at 1.00MiB/s ETA 00:01\n"}},
          {{"create", media}, {"size", 1048576}, {"age", 5}}}},
        {"exit", 0}}},
      {"danmaku",
       {{"steps",
         {{{"out", "[info] Writing video subtitles to: {dir}/T.danmaku.xml\n"}},
          {{"create", "T.danmaku.xml"}, {"size", 10}}}},
        {"exit", c.danmaku_exit}}}};
  testing_support::FakeYtdlp fake(scenario);
  testing_support::TempDir dir;
  testing_support::RecordedPage page;
  Settings settings = fake.settings();
  // Subtitles beside the video together with the danmaku is the combination that needs a second
  // run; with the danmaku alone one run would do.
  settings.choices = {"", "", 0, Extra::beside, true, Extra::none};
  download::_worker(settings, "https://www.bilibili.com/video/BV1xx411c7mD", dir.utf8(), c.audio,
                    page.reports);
  const auto calls = fake.calls();
  // An ASSERT, because the calls are indexed below.
  ASSERT_EQ(calls.size(), c.runs);
  if (c.runs == 2) {
    // The value after "-o" in the first call must turn up in the second, otherwise the danmaku
    // would be saved under a name that does not match the video.
    const auto o = std::find(calls[0].begin(), calls[0].end(), "-o");
    // Without this, *(o + 1) would read past the end of the arguments.
    ASSERT_NE(o, calls[0].end());
    EXPECT_NE(std::find(calls[1].begin(), calls[1].end(), *(o + 1)), calls[1].end());
    EXPECT_NE(std::find(calls[1].begin(), calls[1].end(), "danmaku"), calls[1].end());
  }
  const auto texts = page.channel.report_texts();
  // 1048576 bytes show as "1.0 MB", so the size is counted in units of 1024.
  const std::string done =
      testing_support::progress(100LL, "✅ 下载完成", media + " · 1.0 MB · " + c.note);
  EXPECT_NE(std::find(texts.begin(), texts.end(), done), texts.end()) << done;
  // The first 20% of the video is its first band, not after a subtitle's 100%.
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      testing_support::progress(Fractional{14.0}, "⬇ 下载视频… 14%", "整体进度 14%",
                                                "1.00MiB/s", "00:01")),
            texts.end())
      << c.name;
  const std::string item =
      testing_support::add_item({media, "1.0 MB", "{time}", dir.utf8(), dir.utf8(media)});
  // The video is in the history before the danmaku's run starts; the row finishes after it.
  const auto item_at = std::find(texts.begin(), texts.end(), item);
  const auto danmaku_at =
      std::find(texts.begin(), texts.end(),
                testing_support::progress(97LL, "💬 保存弹幕…", "调用 yt-dlp 获取弹幕"));
  const auto done_at = std::find(texts.begin(), texts.end(), done);
  // A text that was not found gives end(), so presence is checked apart from order.
  EXPECT_NE(item_at, texts.end());
  EXPECT_LT(item_at, danmaku_at);
  // This also fails when the danmaku's report is missing, since no iterator lies beyond end(). A
  // missing final row would pass here, which is why it is looked for on its own above.
  EXPECT_LT(danmaku_at, done_at);
}

// In "danmaku_fails" the second run still announces the file and creates it, then exits with 1.
// The note nevertheless says there is no danmaku, so the exit code outweighs both the line and the
// file.
INSTANTIATE_TEST_SUITE_P(Cases, ExtrasWorkerTest,
                         testing::Values(WorkerCase{"video", false, 0, 2, "已保存字幕、弹幕"},
                                         WorkerCase{"danmaku_fails", false, 1, 2,
                                                    "已保存字幕，没有弹幕"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct JoinedCase {
  const char* name;
  std::vector<nlohmann::json> danmaku_steps; // in the download's run, before the video
  const char* note;
};

void PrintTo(const JoinedCase& c, std::ostream* os) {
  *os << c.name;
}

class JoinedDanmakuTest : public testing::TestWithParam<JoinedCase> {};

// 弹幕 without 字幕: one run fetches the danmaku and the video, the danmaku's failure only a
// warning in it; the row says what came, and the video is the finished download either way.
TEST_P(JoinedDanmakuTest, OneRunFetchesTheDanmakuWithTheVideo) {
  const JoinedCase& c = GetParam();
  std::vector<nlohmann::json> steps = c.danmaku_steps;
  // The video's steps go after the danmaku's, so a problem with the track comes up while the video
  // is still to be fetched.
  steps.insert(steps.end(), {{{"out", "[download] Destination: {dir}/T.mp4\n"}},
                             {{"create", "T.mp4"}, {"size", 1048576}},
                             {{"moved", "T.mp4"}}});
  const nlohmann::json scenario{
      {"probe", {{"steps", {{{"out", "|12|320x180|\"T\"\n"}}}}, {"exit", 0}}},
      {"download", {{"steps", steps}, {"exit", 0}}},
      // A run of its own would save the track: the test must not see it.
      {"danmaku",
       {{"steps",
         {{{"out", "[info] Writing video subtitles to: {dir}/T.danmaku.xml\n"}},
          {{"create", "T.danmaku.xml"}, {"size", 10}}}},
        {"exit", 0}}}};
  testing_support::FakeYtdlp fake(scenario);
  testing_support::TempDir dir;
  testing_support::RecordedPage page;
  Settings settings = fake.settings();
  // danmaku_ass is not set here, so the note speaks of the danmaku itself and not of converted
  // subtitles.
  settings.choices.danmaku = true;
  download::_worker(settings, "https://www.bilibili.com/video/BV1xx411c7mD", dir.utf8(), false,
                    page.reports);
  const auto calls = fake.calls();
  // A second call would mean that the danmaku had been fetched by a run of its own.
  ASSERT_EQ(calls.size(), 1u);
  // The whole command is compared, so any change in its options or their order shows up here.
  // --print alone would make yt-dlp quiet and, for the early stages, only simulate; --no-quiet and
  // --no-simulate keep the progress lines and the download itself. The two --match-filter options
  // are alternatives: an entry passes when it lacks either playlist_index or format_id.
  EXPECT_EQ(calls[0],
            (Args{"-f",
                  "bv*[vcodec^=avc1]+ba[ext=m4a]/bv*[ext=mp4]+ba[ext=m4a]/bv*+ba/b",
                  "--merge-output-format",
                  "mp4",
                  "--no-mtime",
                  "--windows-filenames",
                  "--newline",
                  "--progress",
                  "-o",
                  download::output_argument(dir.utf8()),
                  "--write-subs",
                  "--sub-langs",
                  "danmaku",
                  "--ignore-errors",
                  "--flat-playlist",
                  "--match-filter",
                  "!playlist_index",
                  "--match-filter",
                  "!format_id",
                  "--no-quiet",
                  "--no-simulate",
                  "--print",
                  "video:tolvane-item|%(playlist_index|)s|%(duration)s|%(resolution)s|%(title)j",
                  "--print",
                  "video:tolvane-address|%(webpage_url)s",
                  "--print",
                  "video:tolvane-format|%(height)s|%(vcodec)s|%(dynamic_range)s",
                  "--print",
                  "after_move:tolvane-moved|%(filepath)j",
                  "https://www.bilibili.com/video/BV1xx411c7mD"}));
  const auto texts = page.channel.report_texts();
  // Uses back(), not a search, so the finished row also has to be the last thing reported.
  EXPECT_EQ(texts.back(), testing_support::progress(100LL, "✅ 下载完成",
                                                    std::string("T.mp4 · 1.0 MB · ") + c.note));
  // The danmaku file must not get a history entry of its own beside the video's.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("addItem("); }),
            1);
}

// Both rows begin with the same "Writing video subtitles" line. In "track_failed" a warning
// follows and no file is created, so that line alone must not count as a saved danmaku.
INSTANTIATE_TEST_SUITE_P(
    Cases, JoinedDanmakuTest,
    testing::Values(
        JoinedCase{"saved",
                   {{{"out", "[info] Writing video subtitles to: {dir}/T.danmaku.xml\n"}},
                    {{"out", "[download] Destination: {dir}/T.danmaku.xml\n"}},
                    {{"create", "T.danmaku.xml"}, {"size", 10}},
                    {{"out", "[download] 100% of 10.00B in 00:00:00 at 1.00KiB/s\n"}}},
                   "已保存弹幕"},
        // As yt-dlp 2025.04.30 says it with --ignore-errors: a warning, and the video goes on.
        JoinedCase{"track_failed",
                   {{{"out", "[info] Writing video subtitles to: {dir}/T.danmaku.xml\n"}},
                    {{"err", "WARNING: Unable to download video subtitles for 'danmaku': HTTP "
                             "Error 404: Not Found\n"}}},
                   "没有弹幕"}),
    [](const auto& info) { return std::string(info.param.name); });

struct SubtitledCase {
  const char* name;
  std::string xml;                  // what the danmaku's run saves
  std::vector<std::string> blocked; // the keyword filter
  int area;                         // the percentage of the height the comments may cover
  // Also chooses the branch in the test: 0 expects the XML to remain, any other number expects the
  // ASS in its place.
  std::size_t dialogues;            // in the ASS; 0 for none written
  const char* note;
};

void PrintTo(const SubtitledCase& c, std::ostream* os) {
  *os << c.name;
}

class DanmakuSubtitlesWorkerTest : public testing::TestWithParam<SubtitledCase> {};

// Returns the file's exact bytes, which the fake then writes out as the downloaded XML. A missing
// fixture gives an empty string, and the row that uses it then fails on its expected count.
std::string fixture_text(const std::string& name) {
  std::ifstream in(std::string(TOLVANE_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "ASS 字幕": the saved XML becomes T.danmaku.ass beside T.mp4, sized as the probe said and
// filtered as the preferences say, and the XML goes; an XML that cannot be read stays as it is.
TEST_P(DanmakuSubtitlesWorkerTest, TheAssTakesTheXmlsPlace) {
  const SubtitledCase& c = GetParam();
  const nlohmann::json scenario{
      {"probe", {{"steps", {{{"out", "|12|320x180|\"T\"\n"}}}}, {"exit", 0}}},
      // Without 字幕 the danmaku comes in the download's own run, before the video.
      {"download",
       {{"steps",
         {{{"out", "[info] Writing video subtitles to: {dir}/T.danmaku.xml\n"}},
          {{"create", "T.danmaku.xml"}, {"text", c.xml}},
          {{"out", "[download] Destination: {dir}/T.mp4\n"}},
          {{"create", "T.mp4"}, {"size", 1048576}}}},
        {"exit", 0}}}};
  testing_support::FakeYtdlp fake(scenario);
  testing_support::TempDir dir;
  testing_support::RecordedPage page;
  Settings settings = fake.settings();
  settings.choices.danmaku = true;
  settings.choices.danmaku_ass = true;
  settings.choices.danmaku_blocked = c.blocked;
  settings.choices.danmaku_area = c.area;
  download::_worker(settings, "https://www.bilibili.com/video/BV1xx411c7mD", dir.utf8(), false,
                    page.reports);

  const auto texts = page.channel.report_texts();
  const std::string done =
      testing_support::progress(100LL, "✅ 下载完成", std::string("T.mp4 · 1.0 MB · ") + c.note);
  EXPECT_NE(std::find(texts.begin(), texts.end(), done), texts.end()) << done;
  const auto ass = dir.path() / "T.danmaku.ass";
  // The unreadable XML: no ASS may be left behind, and comparing the bytes proves that the saved
  // file was not rewritten. The return is needed because the checks below read the ASS.
  if (c.dialogues == 0) {
    EXPECT_FALSE(std::filesystem::exists(ass));
    std::ifstream kept(dir.path() / "T.danmaku.xml", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.xml);
    return;
  }
  // Only one of the two files may remain after a conversion.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "T.danmaku.xml"));
  std::ifstream in(ass, std::ios::binary);
  const std::string written(std::istreambuf_iterator<char>(in), {});
  // The 320x180 of the probe line has to arrive as the script's resolution, not a default size.
  EXPECT_NE(written.find("PlayResX: 320\nPlayResY: 180\n"), std::string::npos);
  std::size_t dialogues = 0;
  // The leading newline ties the match to the start of a line, so the word inside a comment's text
  // is not counted; at + 1 moves the search past the match just found.
  for (std::size_t at = written.find("\nDialogue: "); at != std::string::npos;
       at = written.find("\nDialogue: ", at + 1)) {
    ++dialogues;
  }
  EXPECT_EQ(dialogues, c.dialogues);
}

// The three readable rows share one XML, so the counts can be compared: all 6 comments fit at 75
// percent, the two keywords bring them down to 4, and an area of 25 percent, 45 of the 180 lines,
// loses one and leaves 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, DanmakuSubtitlesWorkerTest,
    testing::Values(
        SubtitledCase{"converted", fixture_text("danmaku/lanes.xml"), {}, 75, 6, "已保存弹幕字幕"},
        SubtitledCase{"filtered",
                      fixture_text("danmaku/lanes.xml"),
                      {"THIRD", "逆"},
                      75,
                      4,
                      "已保存弹幕字幕"},
        // A quarter of 180 lines holds four lanes: the reversed comment, which needs a fifth,
        // finds none soon enough.
        SubtitledCase{"a_quarter_of_the_screen",
                      fixture_text("danmaku/lanes.xml"),
                      {},
                      25,
                      5,
                      "已保存弹幕字幕"},
        SubtitledCase{"damaged", "<html>412</html>", {}, 75, 0, "已保存弹幕（XML，未能转为字幕）"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DanmakuSubtitlesTest, SizeAndNameComeFromTheDownload) {
  // Anything but two usable numbers around an "x" falls back to 1920x1080: text such as "NA", a
  // missing half, zeros, and also "99999x9", which has the right form but an unusable size. Real
  // sizes pass unchanged, whether smaller or larger than the fallback.
  const std::vector<std::pair<std::string, std::pair<int, int>>> sizes{
      {"1920x1080", {1920, 1080}},  {"640x360", {640, 360}},   {"NA", {1920, 1080}},
      {"audio only", {1920, 1080}}, {"0x0", {1920, 1080}},     {"1280x", {1920, 1080}},
      {"x720", {1920, 1080}},       {"99999x9", {1920, 1080}}, {"3840x2160", {3840, 2160}}};
  for (const auto& [resolution, want] : sizes) {
    const danmaku::VideoSize got = download::subtitles_size(resolution);
    EXPECT_EQ(std::make_pair(got.width, got.height), want) << resolution;
  }
  // A final .xml in either case is replaced and the rest of the name, with its spaces and dots, is
  // kept. A path without it gets .ass added, so the result differs from the source there too.
  EXPECT_EQ(download::subtitles_path("/v/T.danmaku.xml"), "/v/T.danmaku.ass");
  EXPECT_EQ(download::subtitles_path("/v/T P01.danmaku.XML"), "/v/T P01.danmaku.ass");
  EXPECT_EQ(download::subtitles_path("/v/odd"), "/v/odd.ass");
}

} // namespace
} // namespace tolvane
