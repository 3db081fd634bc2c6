// The worker and the download request against a scripted fake yt-dlp: the exact command lines,
// every report and its text, and each way a download can end.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/api.h"
#include "download/identity.h"
#include "download/report_texts.h"
#include "download/saved_videos.h"
#include "download/worker.h"
#include "support/fake_ytdlp.h"
#include "support/test_os.h"
#include "text/path_utf8.h"
#include "unit/worker_test.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::add_item;
using testing_support::FakeYtdlp;
using testing_support::NoDesktop;
using testing_support::progress;
using testing_support::RecordedPage;
using testing_support::TempDir;
using namespace worker_cases;
class WorkerTest : public testing::TestWithParam<WorkerCase> {};

// The output template of a recorded call: the argument after "-o".
std::string output_of(const std::vector<std::string>& argv) {
  // Both a missing "-o" and a "-o" with nothing after it give an empty string. The end test comes
  // first, because o + 1 may not be formed from the end iterator.
  const auto o = std::find(argv.begin(), argv.end(), "-o");
  return o == argv.end() || o + 1 == argv.end() ? "" : *(o + 1);
}

TEST_P(WorkerTest, ReportsEachStep) {
  const auto& c = GetParam();
  // One script holds both parts of the run: what the fake answers about the address and what it
  // does while downloading. Each case gets its own fake and its own temporary root, so files and
  // recorded calls can't leak between cases.
  FakeYtdlp fake(json{{"probe", c.probe}, {"download", c.download}});
  TempDir root;
  const std::string dir = root.utf8(folder_name);
  std::filesystem::create_directory(text::path_from_utf8(dir));
  Settings settings = fake.settings();
  settings.probe_limit = c.probe_limit;
  for (const auto& name : c.saved_as_this) {
    // Names in saved_as_this are recorded under this address's identity before the worker starts.
    // The file itself appears later, when the fake's steps create it, so the record and not the
    // file's presence at the start links the name to this video.
    download::record_saved_video(settings.saved_videos_file, dir + separator + name,
                                 download::video_identity(address, 0));
  }
  RecordedPage page;
  download::_worker(settings, address, dir, c.audio, page.reports);
  // The expected texts come from a function because they contain the temporary folder's path,
  // which is known only at run time. The comparison is exact and ordered: an extra, missing or
  // swapped report fails the case.
  EXPECT_EQ(page.channel.report_texts(), c.expected(dir, settings.ytdlp));
}

// Repeats body count times after head, without separators. The count is of whole strings, so with
// a Chinese character as body it gives characters, not bytes.
std::string long_text(const std::string& head, const std::string& body, int count) {
  std::string out = head;
  for (int i = 0; i < count; ++i) {
    out += body;
  }
  return out;
}

// Four hundred characters, 1200 bytes in UTF-8, so a limit counted in bytes would cut elsewhere
// than one counted in characters. After "ERROR: " (7 characters) 142 of them are shown, which
// makes 149, and the ellipsis brings the text to 150.
const std::string chinese_400 = long_text("", "中", 400);

// A case lists its name, whether only sound is wanted, the script for the address, the script for
// the download and the expected reports; a time limit and names already saved may follow. In the
// scripts {dir} stands for the download folder. Platform cases are appended at the end, so they
// run through the same test.
std::vector<WorkerCase> worker_cases() {
  std::vector<WorkerCase> cases{
      WorkerCase{"video_merged",
                 false,
                 probe_ok,
                 {{"steps",
                   {{{"out", "[download] Destination: {dir}/T.f0.mp4\n"}},
                    {{"out", "[download]  50.0% of 1.00MiB at 1.00MiB/s ETA 00:01\n"}},
                    {{"err", "WARNING: something on standard error\n"}},
                    {{"out", "[download] Destination: {dir}/T.f1.m4a\n"}},
                    {{"out", "[download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s\n"}},
                    {{"out", "[Merger] Merging formats into \"{dir}/T.mp4\"\n"}},
                    {{"create", "T.mp4"}, {"size", 1572864}, {"age", 60}},
                    // Newer, but not what yt-dlp produced.
                    {{"create", "decoy.mkv"}, {"size", 1}}}},
                  {"exit", 0}},
                 [](const std::string& dir, const std::string&) {
                   // The first stream fills 5 to 50 and the second 50 to 95. Half of the first is
                   // therefore 5 + 0.5 * 45 = 27.5, written as 28%, and the whole of the second is
                   // 95. The warning on standard error adds no report. T.mp4 is a minute older
                   // than decoy.mkv and is still the one announced, because the merger line named
                   // it.
                   return join(
                       {{start, found, video_start,
                         progress(5LL, "⬇ 下载视频…", "正在下载视频流: T.f0.mp4"),
                         progress(Fractional{27.5}, "⬇ 下载视频… 28%", "整体进度 28%", "1.00MiB/s",
                                  "00:01"),
                         progress(50LL, "⬇ 下载视频…", "正在下载音频流: T.f1.m4a"),
                         progress(Fractional{95.0}, "⬇ 下载视频… 95%", "整体进度 95%", "1.00MiB/s"),
                         progress(96LL, "🔗 合并音视频…", "调用 ffmpeg 合并视频流与音频流")},
                        finished(dir, "T.mp4", "1.5 MB")});
                 }},
      // The MP3 keeps the server's old time; the earlier video in the folder is newer.
      WorkerCase{"audio_extracted",
                 true,
                 probe_ok,
                 {{"steps",
                   {{{"out", "[download] Destination: {dir}/T.m4a\n"}},
                    {{"out", "[ExtractAudio] Destination: {dir}/T.mp3\n"}},
                    {{"create", "T.mp3"}, {"size", 262144}, {"age", 3600}},
                    {{"create", "T.mp4"}, {"size", 5}}}},
                  {"exit", 0}},
                 [](const std::string& dir, const std::string&) {
                   // The first destination line uses the video stream's wording even when only
                   // sound is wanted. The file announced is the one the extraction line names, not
                   // the newer T.mp4, and its 262144 bytes are exactly 0.25 MB, which is rounded
                   // to 0.2.
                   return join({{start, found, audio_start,
                                 progress(5LL, "🎵 下载音频…", "正在下载视频流: T.m4a"),
                                 progress(96LL, "🎵 提取音频…", "调用 ffmpeg 转换为 MP3")},
                                finished(dir, "T.mp3", "0.2 MB")});
                 }},
      WorkerCase{"already_downloaded",
                 false,
                 probe_ok,
                 {{"steps",
                   {{{"create", "T.mp4"}, {"size", 1048576}, {"age", 100}},
                    {{"create", "newer.mp4"}, {"size", 1}},
                    {{"out", "[download] {dir}/T.mp4 has already been downloaded\n"}}}},
                  {"exit", 0}},
                 [](const std::string& dir, const std::string&) {
                   // With nothing fetched there is no stream progress between the start of the
                   // download and the finish. The name comes from the "already been downloaded"
                   // line, so newer.mp4 is ignored although it was written later.
                   return join({{start, found, video_start}, finished(dir, "T.mp4", "1.0 MB")});
                 },
                 120s,
                 {"T.mp4"}},
      // A file of the title's name that is not this video (or that the program did not save):
      // it stays, and this video is saved under the title with its id.
      WorkerCase{"already_there_another_video",
                 false,
                 probe_ok,
                 {{"fields", {{"title", "T"}, {"id", "BV1xx411c7mD"}, {"ext", "mp4"}}},
                  {"steps",
                   {{{"create", "T.mp4"}, {"size", 7}, {"age", 100}},
                    {{"fetch", "{file}"}, {"size", 1048576}}}},
                  {"exit", 0}},
                 [](const std::string& dir, const std::string&) {
                   // The id in square brackets keeps the two videos apart: T.mp4 stays as it is
                   // and the new file gets its own name.
                   const std::string file = "T [BV1xx411c7mD].mp4";
                   // The expected list is written out here because its last report carries an
                   // extra note after the size. The words about saving apart come first at 5, then
                   // the destination line at the same 5, and the complete first stream brings the
                   // bar to 5 + 45 = 50. The size is that of the new file, 1.0 MB, not the 7 bytes
                   // of the one already there.
                   return Texts{
                       start,
                       found,
                       video_start,
                       progress(5LL, "⬇ 下载视频…", std::string(download::saved_apart_words)),
                       progress(5LL, "⬇ 下载视频…", "正在下载视频流: " + file),
                       progress(Fractional{50.0}, "⬇ 下载视频… 50%", "整体进度 50%"),
                       checking,
                       add_item({file, "1.0 MB", "{time}", dir, dir + separator + file}),
                       progress(100LL, "✅ 下载完成",
                                file + " · 1.0 MB · " + std::string(download::saved_apart_note))};
                 }},
      // Nothing named: the newest entry made while it ran that is named after the title (as
      // yt-dlp writes it in a name) and is neither hidden nor a yt-dlp temporary.
      WorkerCase{
          "new_entry_of_the_title",
          false,
          probe_ok,
          {{"steps",
            {{{"create", "old.mp4"}, {"size", 1}, {"age", 100}},
             {{"create", "标题 %(id)s ^＊[1] {2} ＂q＂ 'a' 100%.mkv"}, {"size", 0}, {"age", 10}},
             {{"create", "new.mkv"}, {"size", 0}, {"age", 1}},
             {{"create", ".hidden"}},
             {{"create", "x.mp4.part"}},
             {{"create", "x.mp4.part-Frag3"}},
             {{"create", "x.f137.mp4"}},
             {{"create", "x.temp.mp3"}},
             {{"create", "x.mp4.ytdl"}}}},
           {"exit", 0}},
          [](const std::string& dir, const std::string&) {
            // Being newest is not enough: new.mkv is nine seconds younger than the entry chosen
            // here but does not carry the title. The title contains a percent sign, quotes and
            // brackets, so the match has to treat them as plain characters. An empty file still
            // counts and shows as 0.0 MB.
            return join({{start, found, video_start},
                         finished(dir, "标题 %(id)s ^＊[1] {2} ＂q＂ 'a' 100%.mkv", "0.0 MB")});
          }},
      WorkerCase{"named_file_missing",
                 false,
                 probe_ok,
                 {{"steps",
                   {{{"out", "[Merger] Merging formats into \"{dir}/gone.mp4\"\n"}},
                    {{"create", "real.mp4"}, {"size", 3 * 1048576}}}},
                  {"exit", 0}},
                 [](const std::string&, const std::string&) {
                   // real.mp4 is not named after the title: nobody says it is this download's.
                   return Texts{start, found, video_start,
                                progress(96LL, "🔗 合并音视频…", "调用 ffmpeg 合并视频流与音频流")};
                 }},
      // The child closes its output and only then writes the file: it must be waited for.
      WorkerCase{"output_closed_early",
                 false,
                 probe_ok,
                 {{"steps",
                   {{{"out", "[download] Destination: {dir}/T.mp4\n"}},
                    {{"close", true}},
                    {{"sleep", 1}},
                    {{"create", "T.mp4"}, {"size", 1048576}}}},
                  {"exit", 0}},
                 [](const std::string& dir, const std::string&) {
                   // End of output is not the end of the process. A worker that looked for the
                   // file as soon as the pipe closed would come about a second too early and
                   // report no file.
                   return join({{start, found, video_start,
                                 progress(5LL, "⬇ 下载视频…", "正在下载视频流: T.mp4")},
                                finished(dir, "T.mp4", "1.0 MB")});
                 }},
      // A 1 MiB line, control characters and markup in a name, output cut inside a character.
      WorkerCase{
          "hostile_output",
          false,
          probe_ok,
          {{"steps",
            {{{"out", "[download] Destination: {dir}/" + long_text("", "长", 349525) + "\n"}},
             {{"out",
               "[download] Destination: {dir}/<img src=x onerror=alert(1)>a\u2028b\x01'\"\n"}},
             {{"out_hex", "5b646f776e6c6f61645d20e4b8"}}}},
           {"exit", 0}},
          [](const std::string&, const std::string&) {
            // The long name is 349525 characters of three bytes, 1048575 bytes, and the words
            // before it push the line past 1 MiB; it must still arrive uncut. The second
            // destination line counts as the second stream, hence 50. The last piece of output
            // ends without a newline and adds no report, and since no file was made nothing
            // follows.
            return Texts{
                start, found, video_start,
                progress(5LL, "⬇ 下载视频…", "正在下载视频流: " + long_text("", "长", 349525)),
                progress(50LL, "⬇ 下载视频…",
                         "正在下载音频流: <img src=x onerror=alert(1)>a\u2028b\x01'\"")};
          }},
      WorkerCase{"empty_folder",
                 false,
                 probe_ok,
                 {{"exit", 0}},
                 [](const std::string&, const std::string&) {
                   // A clean exit without any file is not reported as a failure here, and no item
                   // is added: the reports simply stop after the start of the download.
                   return Texts{start, found, video_start};
                 }},
      WorkerCase{"folder_gone",
                 false,
                 probe_ok,
                 {{"steps", {{{"remove_folder", true}}}}, {"exit", 0}},
                 [](const std::string&, const std::string&) {
                   // Searching a folder that no longer exists has to give the same result as
                   // searching an empty one. An error from the directory listing that escaped
                   // would show up here as an extra exception report.
                   return Texts{start, found, video_start};
                 }},
      WorkerCase{"download_failed",
                 false,
                 probe_ok,
                 {{"steps",
                   {{{"out", "[download] Destination: {dir}/T.f0.mp4\n"}},
                    {{"err", "ERROR: [generic] Unable to download webpage: HTTP Error 404\n"}},
                    {{"err", "noise after the error\n"}},
                    {{"create", "T.mp4"}, {"size", 1}}}},
                  {"exit", 1}},
                 [](const std::string&, const std::string&) {
                   // The ERROR line is chosen over the noise printed after it, and its known cause
                   // is turned into a reason with advice. The short reason and the original line
                   // are both reported. T.mp4 exists but is not announced, since the exit code is
                   // 1.
                   return Texts{start,
                                found,
                                video_start,
                                progress(5LL, "⬇ 下载视频…", "正在下载视频流: T.f0.mp4"),
                                progress(0LL, "❌ 下载失败", not_found),
                                explain_failure(
                                    not_found, not_found_advice,
                                    "ERROR: [generic] Unable to download webpage: HTTP Error 404")};
                 }},
      WorkerCase{
          "download_failed_without_error_line",
          true,
          probe_ok,
          {{"steps", {{{"out", "first\n"}}, {{"err", "  something broke  \n\n"}}}}, {"exit", 2}},
          [](const std::string&, const std::string&) {
            // Without an ERROR line the text on standard error stands in for it, with the outer
            // spaces and the blank line after it removed.
            return join({{start, found, audio_start},
                         unexplained("❌ 下载失败", "something broke", "something broke")});
          }},
      WorkerCase{"download_failed_silently",
                 false,
                 probe_ok,
                 {{"exit", 2}},
                 [](const std::string&, const std::string&) {
                   // With no output at all the exit code is the one thing left to tell, so it
                   // serves both as the short text and as the explanation.
                   return join({{start, found, video_start},
                                unexplained("❌ 下载失败", "yt-dlp 退出码 2", "yt-dlp 退出码 2")});
                 }},
      WorkerCase{"download_failed_long_error",
                 false,
                 probe_ok,
                 {{"steps", {{{"err", "ERROR: " + chinese_400 + "\n"}}}}, {"exit", 1}},
                 [](const std::string&, const std::string&) {
                   // Cut between two characters, with the mark; the explanation keeps it whole.
                   return join(
                       {{start, found, video_start},
                        unexplained("❌ 下载失败", "ERROR: " + long_text("", "中", 142) + "…",
                                    "ERROR: " + chinese_400)});
                 }},
      WorkerCase{"probe_fails_with_stderr",
                 false,
                 {{"steps", {{{"out", "ignored\n"}}, {{"err", "ERROR: boom\r\nsecond line\n"}}}},
                  {"exit", 1}},
                 {},
                 [](const std::string&, const std::string&) {
                   // The run's own error line, as for a download that fails.
                   return join({{start}, unexplained("❌ 解析失败", "ERROR: boom", "ERROR: boom")});
                 }},
      WorkerCase{"probe_fails_with_stdout_only",
                 false,
                 {{"steps", {{{"out", "only\rstdout"}}}}, {"exit", 1}},
                 {},
                 [](const std::string&, const std::string&) {
                   // A carriage return ends a line just as a newline does, so "only" and "stdout"
                   // are two lines and the last one is shown. Standard output is used because
                   // standard error stayed empty.
                   return join({{start}, unexplained("❌ 解析失败", "stdout", "stdout")});
                 }},
      // Of the line's 600 characters 149 show, with the mark; the explanation keeps it whole.
      WorkerCase{
          "probe_fails_long",
          false,
          {{"steps", {{{"err", long_text("", "A", 100) + chinese_400 + long_text("", "B", 100)}}}},
           {"exit", 1}},
          {},
          [](const std::string&, const std::string&) {
            // The 100 letters and 49 Chinese characters shown are 149 characters but 247 bytes,
            // which tells a limit in characters from one in bytes. The explanation carries all 600
            // characters, including the letters at the end.
            return join(
                {{start},
                 unexplained("❌ 解析失败", long_text("", "A", 100) + long_text("", "中", 49) + "…",
                             long_text("", "A", 100) + chinese_400 + long_text("", "B", 100))});
          }},
      WorkerCase{
          "probe_fails_silently",
          false,
          {{"exit", 2}},
          {},
          [](const std::string&, const std::string&) {
            return join({{start}, unexplained("❌ 解析失败", "yt-dlp 退出码 2", "yt-dlp 退出码 2")});
          }},
      WorkerCase{
          "probe_says_nothing",
          false,
          {{"exit", 0}},
          {{"exit", 0}},
          [](const std::string&, const std::string&) {
            // Nothing being told about the video does not stop the download: the title becomes the
            // word for unknown, length and resolution become question marks, and the run goes on
            // to its start report.
            return Texts{start, progress(5LL, "📺 已找到: 未知", "时长 ?s · 清晰度 ?"), video_start};
          }},
      WorkerCase{"probe_title_only",
                 false,
                 probe_prints(" \t 只有标题 \u3000\n"),
                 {{"exit", 0}},
                 [](const std::string&, const std::string&) {
                   // A line without any bar is taken as the title alone. The ideographic space at
                   // its end is trimmed like the ordinary space and tab before it.
                   return Texts{start, progress(5LL, "📺 已找到: 只有标题", "时长 ?s · 清晰度 ?"),
                                video_start};
                 }},
      WorkerCase{
          "probe_title_keeps_its_bars",
          false,
          probe_prints("a|b|c|d|e\n"),
          {{"exit", 0}},
          [](const std::string&, const std::string&) {
            // Only the first three bars divide the line. The first field, a, is not shown, b is
            // the length, c the resolution, and everything after that is the title, so the bar in
            // "d|e" survives.
            return Texts{start, progress(5LL, "📺 已找到: d|e", "时长 bs · 清晰度 c"), video_start};
          }},
      WorkerCase{
          "probe_several_entries",
          false,
          probe_prints("|1|2|A\r\n|3|4|B\n"),
          {{"exit", 0}},
          [](const std::string&, const std::string&) {
            // When several lines describe entries, the first one names the download. Its carriage
            // return is removed with the newline; otherwise the title would be "A" followed by a
            // control character.
            return Texts{start, progress(5LL, "📺 已找到: A", "时长 1s · 清晰度 2"), video_start};
          }},
      WorkerCase{"probe_time_limit",
                 false,
                 {{"steps", {{{"sleep", 30}}}}},
                 {},
                 [](const std::string&, const std::string&) {
                   // The fake would sleep for 30 seconds against a limit of 0.3, so the case also
                   // shows that the worker does not wait for the child's own end. The limit is
                   // quoted in the explanation with its fraction.
                   return Texts{
                       start, progress(0LL, "❌ 异常", no_answer),
                       explain_failure(no_answer, no_answer_advice, "yt-dlp 解析超时（0.3 秒）")};
                 },
                 300ms},
      WorkerCase{"probe_without_end",
                 false,
                 {{"steps", {{{"flood", "both"}}}}},
                 {},
                 [](const std::string&, const std::string&) {
                   // Here the child is never silent: it writes to both streams without end. The
                   // limit has to hold while output is still arriving, and both pipes must be
                   // drained meanwhile. A whole number of seconds is quoted without a fraction.
                   return Texts{
                       start, progress(0LL, "❌ 异常", no_answer),
                       explain_failure(no_answer, no_answer_advice, "yt-dlp 解析超时（1 秒）")};
                 },
                 1s}};
  // The returned vector is a temporary that lives until the loop ends, so its cases can be moved
  // out instead of copied.
  for (auto& c : platform_worker_cases()) {
    cases.push_back(std::move(c));
  }
  return cases;
}

// The case's name becomes part of the test's name, so it must be unique within the list and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WorkerTest, testing::ValuesIn(worker_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WorkerTextTest, WritesTheStartReportAsThePageExpects) {
  RecordedPage page;
  FakeYtdlp fake(json{{"probe", {{"exit", 1}}}});
  download::_worker(fake.settings(), address, "/tmp", false, page.reports);
  // The calls are spelled out here instead of being built with the helpers used elsewhere. This
  // pins the quoting, the order and the number of arguments, which a helper that changed together
  // with the worker would not reveal.
  EXPECT_THAT(
      page.channel.report_texts(),
      testing::ElementsAre("setProgress(2,'🔍 正在解析视频信息…','调用 yt-dlp 获取元数据','','',1)",
                           "setProgress(0,'❌ 解析失败','yt-dlp 退出码 1','','',1)",
                           "explainFailure('','','yt-dlp 退出码 1',1)"));
}

// The first report goes out before the program is started, so the row already exists when the
// start fails. The failure must come back as reports; an exception leaving the worker would fail
// this test. The explanation keeps the path tried and the system's own words.
TEST(WorkerTextTest, MissingYtdlpIsAnException) {
  RecordedPage page;
  TempDir dir;
  Settings settings;
  settings.ytdlp = dir.utf8("no yt-dlp here");
  download::_worker(settings, address, dir.utf8(), false, page.reports);
  EXPECT_THAT(page.channel.report_texts(),
              testing::ElementsAre(start, progress(0LL, "❌ 异常", cannot_run),
                                   explain_failure(cannot_run, cannot_run_advice,
                                                   "无法启动 yt-dlp: " + settings.ytdlp +
                                                       ": No such file or directory")));
}

// The expected arguments are listed only as far as video and sound differ. The test appends those
// both share, and replaces "{out}" once the temporary folder is known.
struct CommandCase {
  const char* name;
  bool audio;
  std::vector<std::string> download_args; // after the program; "{out}" is the output argument
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.name;
}

class WorkerCommandTest : public testing::TestWithParam<CommandCase> {};

// Each item reaches yt-dlp as one argument, exactly as written.
TEST_P(WorkerCommandTest, RunsTheExactCommandLines) {
  RecordedPage page;
  FakeYtdlp fake(json{{"probe", probe_ok}, {"download", {{"exit", 0}}}});
  TempDir root;
  const std::string dir = root.utf8(folder_name);
  std::filesystem::create_directory(text::path_from_utf8(dir));
  // These characters mean something to a shell, to an output template or to a pattern. If the
  // command went through a shell or were joined and split again, the recorded argument would
  // differ from this string.
  const std::string odd_address = address + "?p=1&t=|%^*[x]\"'中";
  download::_worker(fake.settings(), odd_address, dir, GetParam().audio, page.reports);
  std::vector<std::string> download = GetParam().download_args;
  // The loop works on a copy of the parameter's arguments, so the shared test parameter keeps its
  // "{out}".
  for (auto& arg : download) {
    if (arg == "{out}") {
      // The folder's own "%" doubled, so that yt-dlp takes it as written.
      arg = root.utf8(folder_in_template) + separator + "%(title)s.%(ext)s";
    }
  }
  // One run: it names the item after a prefix of its own (or lists an address of several, flat,
  // and downloads nothing: a list's items it resolved are skipped), and downloads it.
  download.insert(download.end(),
                  {"--flat-playlist", "--match-filter", "!playlist_index", "--match-filter",
                   "!format_id", "--no-quiet", "--no-simulate", "--print",
                   "video:tolvane-item|%(playlist_index|)s|%(duration)s|%(resolution)s|%(title)j",
                   "--print", "video:tolvane-address|%(webpage_url)s"});
  // A video tells the format it chose, too.
  if (!GetParam().audio) {
    // Order counts in the comparison below, so this print has to stand between the ones for the
    // address and the one for the moved file. For sound no such print is expected.
    download.insert(download.end(),
                    {"--print", "video:tolvane-format|%(height)s|%(vcodec)s|%(dynamic_range)s"});
  }
  // And, once the file is in its place, where it is.
  download.insert(download.end(), {"--print", "after_move:tolvane-moved|%(filepath)j"});
  // The address comes last, after every option.
  download.push_back(odd_address);
  // The outer list has one element, so this checks two things at once: yt-dlp was run a single
  // time, and each of its arguments matches in order. A separate run just to read the title would
  // fail here.
  EXPECT_THAT(fake.calls(), testing::ElementsAre(download));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerCommandTest,
    testing::Values(CommandCase{"video",
                                false,
                                {"-f",
                                 "bv*[vcodec^=avc1]+ba[ext=m4a]/bv*[ext=mp4]+ba[ext=m4a]/bv*+ba/b",
                                 "--merge-output-format", "mp4", "--no-mtime",
                                 "--windows-filenames", "--newline", "--progress", "-o", "{out}"}},
                    CommandCase{"audio",
                                true,
                                {"-x", "--audio-format", "mp3", "--audio-quality", "0", "--newline",
                                 "--progress", "-o", "{out}"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder already ends in a separator, and the expected template follows it directly. Adding
// one without looking would give two in a row.
TEST(OutputArgumentTest, AddsASeparatorOnlyWhenNeeded) {
  // Tested through the recorded command: a folder given with its separator keeps a single one.
  RecordedPage page;
  FakeYtdlp fake(json{{"probe", probe_ok}, {"download", {{"exit", 0}}}});
  TempDir root;
  const std::string dir = root.utf8() + separator;
  download::_worker(fake.settings(), address, dir, true, page.reports);
  const auto calls = fake.calls();
  // This has to be an assertion that ends the test, because the next line reads calls[0].
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(output_of(calls[0]), dir + "%(title)s.%(ext)s");
}

// A sink that keeps how the download ended.
// The title as yt-dlp writes it in a name: the characters no name may hold in full width.
const std::string title_file_name = "标题 %(id)s ^＊[1] {2} ＂q＂ 'a' 100%.mp4";

// Each kind of report is appended to a list instead of overwriting the last one, so a test can
// demand exactly one ending and notice a second. There is no lock: the lists are read only after
// the worker has returned or its thread has been joined.
class EndingSink final : public download::ReportSink {
public:
  void progress(const ProgressReport& r) override { phases.push_back(r.phase); }
  void finished(const DownloadItem& item) override { items.push_back(item); }
  void ended(download::Ending e) override { endings.push_back(e); }

  std::vector<std::string> phases;
  std::vector<DownloadItem> items;
  std::vector<download::Ending> endings;
};

// A missing or unreadable file leaves pid at 0, and the answer is then false. A child that never
// wrote its number is therefore not mistaken for one that has ended.
bool process_gone(const std::string& pidfile) {
  std::ifstream in(text::path_from_utf8(pidfile));
  unsigned long long pid = 0;
  in >> pid;
  return pid > 0 && testing_support::process_gone(pid);
}

// A null probe means the stop comes while the address is still being read; otherwise it comes
// after the download steps given. The defaults describe the usual outcome, a cancelled video
// download that leaves nothing, so a case names only what differs.
struct CancelCase {
  const char* name;
  json probe;
  std::vector<json> download_steps; // before the fake writes its pid and waits
  std::vector<std::string> left;    // names left in the folder besides the ones there before
  download::Ending ending = download::Ending::cancelled;
  bool audio = false;
};

void PrintTo(const CancelCase& c, std::ostream* os) {
  *os << c.name;
}

class WorkerCancelTest : public testing::TestWithParam<CancelCase> {};

// A stop in each phase ends the child and its group, removes what this download left half done,
// and keeps every other file of the folder.
TEST_P(WorkerCancelTest, StopsTheChildAndRemovesOnlyItsPartialFiles) {
  TempDir root;
  const std::string dir = root.utf8(folder_name);
  const auto folder = text::path_from_utf8(dir);
  std::filesystem::create_directory(folder);
  // The pid file lies beside the download folder, not in it, so it doesn't turn up in the list of
  // names left over.
  const std::string pidfile = root.utf8("pid");
  json probe = GetParam().probe;
  json steps = json::array();
  for (const auto& step : GetParam().download_steps) {
    steps.push_back(step);
  }
  // The child first writes its pid and then sleeps for two minutes. The file is the signal that
  // the phase has been reached, and the sleep keeps the child there until the stop arrives.
  const json wait = {{{"pidfile", pidfile}}, {{"sleep", 120}}};
  // The wait is placed in exactly one script. In the null case it replaces the answer about the
  // address, so the download steps are not reached; in the others it follows the case's own steps,
  // whose files and output then precede the signal.
  if (probe.is_null()) {
    probe = {{"steps", wait}, {"exit", 0}};
  } else {
    steps.insert(steps.end(), wait.begin(), wait.end());
  }
  FakeYtdlp fake(json{{"probe", probe}, {"download", {{"steps", steps}, {"exit", 0}}}});
  // Files that were there before, and another download's partial file: never touched.
  for (const char* name : {"keep.mp4", "U.f30080.mp4.part", "T.mp4.bak"}) {
    // Each name is close to something a careless cleanup might match: a finished video, a partial
    // file of another title, and a file whose name merely begins with T.mp4.
    std::ofstream(folder / name) << "x";
  }

  EndingSink sink;
  std::stop_source stop;
  // The worker blocks until its child has ended, so it needs its own thread while the test waits
  // for the signal and asks for the stop.
  std::thread worker([&] {
    download::_stoppable_worker(fake.settings(), address, dir, GetParam().audio, sink,
                                stop.get_token());
  });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Polling for the file puts the stop in the intended phase, which a fixed delay could not
  // promise. The deadline keeps a child that never gets there from hanging the test.
  while (!std::filesystem::exists(text::path_from_utf8(pidfile)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(text::path_from_utf8(pidfile)));
  stop.request_stop();
  // The join must come before any check: only then are the sink's lists no longer written to and
  // the cleanup of the folder done.
  worker.join();

  EXPECT_THAT(sink.endings, testing::ElementsAre(GetParam().ending));
  // A stop normally adds no item. The exception is the case that ends as finished, where the file
  // was complete before the stop, and then exactly one is announced.
  EXPECT_EQ(sink.items.size(), GetParam().ending == download::Ending::finished ? 1u : 0u);
  EXPECT_TRUE(process_gone(pidfile));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(text::utf8_from_path(e.path().filename()));
  }
  std::vector<std::string> expected = {"keep.mp4", "U.f30080.mp4.part", "T.mp4.bak"};
  expected.insert(expected.end(), GetParam().left.begin(), GetParam().left.end());
  // A directory is listed in no particular order, so the names are compared as a set, while a name
  // too many or too few still fails.
  EXPECT_THAT(names, testing::UnorderedElementsAreArray(expected));
}

// In "merge" both streams are complete and have ordinary names, yet they go, because they are only
// parts of the video. The two conversion cases both hold a T.mp3. While it is being written it is
// removed as half done; once yt-dlp says it is deleting the original, the conversion is over, so
// the file stays and the download counts as finished despite the stop.
INSTANTIATE_TEST_SUITE_P(
    Phases, WorkerCancelTest,
    testing::Values(
        CancelCase{"probe", nullptr, {}, {}},
        CancelCase{"download",
                   probe_ok,
                   {{{"out", "[download] Destination: {dir}/T.f30080.mp4\n"}},
                    {{"create", "T.f30080.mp4.part"}, {"size", 100}},
                    {{"create", "T.f30080.mp4.ytdl"}},
                    {{"create", "T.f30080.mp4.part-Frag1.part"}},
                    {{"out", "[download]  12.0% of 10.00MiB at 1.00MiB/s ETA 00:09\n"}}},
                   {}},
        CancelCase{"merge",
                   probe_ok,
                   {{{"out", "[download] Destination: {dir}/T.f30080.mp4\n"}},
                    {{"create", "T.f30080.mp4"}, {"size", 100}},
                    {{"out", "[download] Destination: {dir}/T.f30280.m4a\n"}},
                    {{"create", "T.f30280.m4a"}, {"size", 100}},
                    {{"out", "[Merger] Merging formats into \"{dir}/T.mp4\"\n"}},
                    {{"create", "T.temp.mp4"}, {"size", 50}}},
                   {}},
        // Sound only: the conversion writes T.mp3 from its first byte.
        CancelCase{"conversion",
                   probe_ok,
                   {{{"out", "[download] Destination: {dir}/T.m4a\n"}},
                    {{"create", "T.m4a"}, {"size", 100}},
                    {{"out", "[ExtractAudio] Destination: {dir}/T.mp3\n"}},
                    {{"create", "T.mp3"}, {"size", 50}}},
                   {},
                   download::Ending::cancelled,
                   true},
        CancelCase{"after_conversion",
                   probe_ok,
                   {{{"out", "[download] Destination: {dir}/T.m4a\n"}},
                    {{"out", "[ExtractAudio] Destination: {dir}/T.mp3\n"}},
                    {{"create", "T.mp3"}, {"size", 100}},
                    {{"out", "Deleting original file {dir}/T.m4a (pass -k to keep)\n"}}},
                   {"T.mp3"},
                   download::Ending::finished,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// A sink whose download turns out, once yt-dlp has read its address, to be another's.
class DuplicateSink final : public download::ReportSink {
public:
  void progress(const ProgressReport& r) override { reports.push_back(r); }
  void finished(const DownloadItem& item) override { items.push_back(item); }
  // The test's thread polls for the ending while the worker may be adding it, hence the lock. The
  // other lists need none, as they are read after the join.
  void ended(download::Ending e) override {
    std::lock_guard lock(mutex_);
    endings.push_back(e);
  }
  // Returning false tells the worker to give up the run. With refuse set, only the first question
  // is answered that way; a second would be let through, and it would also show as a second entry
  // in named.
  bool resolved_to(std::string_view address) override {
    named.emplace_back(address);
    return named.size() > 1 || !refuse;
  }
  // Reads the list under the same lock as ended(), so the waiting loop can call it at any moment
  // while the worker runs.
  bool ended_yet() {
    std::lock_guard lock(mutex_);
    return !endings.empty();
  }

  bool refuse = true;
  std::vector<ProgressReport> reports;
  std::vector<DownloadItem> items;
  std::vector<download::Ending> endings;
  std::vector<std::string> named;

private:
  std::mutex mutex_;
};

// The item's page is asked about once, before its download: a run that is another download's
// stops there, says so with the guard's words, and leaves the folder as it was (a file it named
// would be the other's). One that is not goes on to its file.
TEST(WorkerDuplicateTest, ARunWhosePageIsAnotherDownloadsStopsBeforeItsDownload) {
  // The run is started with a short address, and this is the page the fake reports for it. They
  // differ, so the duplicate can be known only after yt-dlp has read the address.
  const std::string page = "https://www.bilibili.com/video/BV17x411w7KC?p=1";
  // Both answers run through nearly the same script. Only the sleep after the page is named
  // differs: 60 seconds when the run should be stopped there, none when it should go on to write
  // T.mp4.
  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "goes on");
    TempDir root;
    const std::string dir = root.utf8(folder_name);
    const auto folder = text::path_from_utf8(dir);
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "T.mp4.part") << "the other download's"; // never touched
    const std::string pidfile = root.utf8("pid");
    FakeYtdlp fake(
        json{{"probe", probe_ok},
             {"download",
              {{"steps",
                {{{"pidfile", pidfile}},
                 {{"out", "tolvane-address|" + page + "\ntolvane-address|" + page + "\n"}},
                 {{"sleep", refuse ? 60 : 0}},
                 {{"out", "[download] Destination: {dir}/T.mp4\n"}},
                 {{"create", "T.mp4"}, {"size", 10}}}},
               {"exit", 0}}}});
    DuplicateSink sink;
    sink.refuse = refuse;
    std::stop_source stop;
    std::thread worker([&] {
      download::_stoppable_worker(fake.settings(), "https://b23.tv/AbCd123", dir, false, sink,
                                  stop.get_token());
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The ending is awaited before the stop is asked for. A refused run must therefore end by
    // itself as a duplicate; a stop sent earlier could have ended it as cancelled.
    while (!sink.ended_yet() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    stop.request_stop(); // a run that was not stopped ends here, and fails below
    worker.join();

    // The script prints the page twice, yet the sink must have been asked once.
    EXPECT_THAT(sink.named, testing::ElementsAre(page)) << "asked once, for its own item";
    if (refuse) {
      EXPECT_THAT(sink.endings, testing::ElementsAre(download::Ending::duplicate));
      ASSERT_FALSE(sink.reports.empty());
      EXPECT_EQ(sink.reports.back().phase, "❌ 重复的下载");
      // The text quotes the short address as the user gave it, not the page it led to.
      EXPECT_EQ(sink.reports.back().detail,
                "这个视频已在下载或排队中（同一格式、同一文件夹）: https://b23.tv/AbCd123");
      EXPECT_TRUE(sink.items.empty());
      // Reporting the duplicate is not enough: the child, which would still be sleeping, must have
      // been ended as well.
      EXPECT_TRUE(process_gone(pidfile));
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(text::utf8_from_path(e.path().filename()));
      }
      // The partial file has the very name this run would have used. A cleanup by title would have
      // destroyed the other download's progress.
      EXPECT_THAT(names, testing::ElementsAre("T.mp4.part"));
    } else {
      EXPECT_THAT(sink.endings, testing::ElementsAre(download::Ending::finished));
      EXPECT_EQ(sink.items.size(), 1u);
    }
  }
}

// The first two rows both end with exit code 0 and a T.mp4 in the folder. What separates finished
// from exists is the line yt-dlp printed about it. Exit code 0 without a file is an ending of its
// own, distinct from a failure.
TEST(WorkerEndingTest, SaysHowEachDownloadEnded) {
  struct Case {
    const char* name;
    json download;
    download::Ending ending;
  };
  const Case cases[] = {
      {"new_file",
       {{"steps",
         {{{"out", "[download] Destination: {dir}/T.mp4\n"}}, {{"create", "T.mp4"}, {"size", 1}}}},
        {"exit", 0}},
       download::Ending::finished},
      {"already_there",
       {{"steps",
         {{{"create", "T.mp4"}, {"size", 1}},
          {{"out", "[download] {dir}/T.mp4 has already been downloaded\n"}}}},
        {"exit", 0}},
       download::Ending::exists},
      {"failed", {{"steps", {{{"out", "ERROR: gone\n"}}}}, {"exit", 1}}, download::Ending::failed},
      {"no_file", {{"exit", 0}}, download::Ending::no_file},
  };
  for (const auto& c : cases) {
    TempDir root;
    FakeYtdlp fake(json{{"probe", probe_ok}, {"download", c.download}});
    EndingSink sink;
    download::_worker(fake.settings(), address, root.utf8(), false, sink);
    EXPECT_THAT(sink.endings, testing::ElementsAre(c.ending)) << c.name;
  }
}

// The steps stop just short of the message that the file is in place; the test adds that message
// and the waiting itself. The exit code is what the fake returns after it has been let go.
struct EarlyCase {
  const char* name;
  std::vector<json> steps; // before the fake says the file is in place
  int exit;
  bool cookies_file;
  // The finish is in the history while yt-dlp still runs (it waits for the test).
  bool early;
  // The row's last report, given the output folder.
  std::function<std::string(const std::string& dir)> last;
};

void PrintTo(const EarlyCase& c, std::ostream* os) {
  *os << c.name;
}

// The created file is exactly 1048576 bytes, which is where the "1.0 MB" in the expected last
// reports comes from.
const std::vector<json> merged_steps = {
    {{"out", "[download] Destination: {dir}/T.f0.mp4\n"}},
    {{"out", "[download] 100% of 1.00MiB in 00:00:01 at 1.00MiB/s\n"}},
    {{"out", "[Merger] Merging formats into \"{dir}/T.mp4\"\n"}},
    {{"create", "T.mp4"}, {"size", 1048576}}};

// The steps are taken by value, so the shared list is copied and stays unchanged for the other
// cases.
std::vector<json> with(std::vector<json> steps, const json& more) {
  steps.push_back(more);
  return steps;
}

class FinishBeforeExitTest : public testing::TestWithParam<EarlyCase> {};

// The finish goes into the history as soon as yt-dlp says the file is in its place, while
// yt-dlp is still ending; an error it reported before, or a cookies.txt it still has to write
// back at its exit, keeps the exit the judge.
TEST_P(FinishBeforeExitTest, TheFileIsInTheHistoryBeforeYtdlpEnds) {
  const EarlyCase& c = GetParam();
  TempDir root;
  const std::string dir = root.utf8("下载");
  std::filesystem::create_directory(text::path_from_utf8(dir));
  const std::string gate = root.utf8("at the gate");
  const std::string go = root.utf8("go");
  std::vector<json> steps = c.steps;
  // After telling that the file was moved, the child writes the gate file and then waits for the
  // go file. Between the two it is certainly still running, and that is the span in which an early
  // finish has to show.
  steps.insert(steps.end(), {{{"moved", "T.mp4"}}, {{"pidfile", gate}}, {{"wait_file", go}}});
  FakeYtdlp fake(json{{"probe", probe_ok}, {"download", {{"steps", steps}, {"exit", c.exit}}}});
  Settings settings = fake.settings();
  if (c.cookies_file) {
    settings.choices.cookies_file = root.utf8("cookies.txt");
    // The file has to exist, not just be named in the settings, so that the run has real cookies
    // to work with.
    std::ofstream(text::path_from_utf8(settings.choices.cookies_file)) << "# Netscape\n";
  }
  RecordedPage page(settings);
  std::thread worker([&] { download::_worker(settings, address, dir, false, page.reports); });
  const auto has_item = [](const std::vector<testing_support::Call>& calls) {
    return std::any_of(calls.begin(), calls.end(),
                       [](const auto& call) { return call.text.starts_with("addItem("); });
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!std::filesystem::exists(text::path_from_utf8(gate)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // The go file does not exist yet, so an item seen here was added before yt-dlp ended. For a case
  // that expects no early finish the wait is skipped, and the value is false at once instead of
  // after 30 seconds.
  const bool in_history_first = c.early && page.channel.wait_for(has_item, 30s);
  // Creating the empty file releases the child, which then exits with the case's code. It must
  // come before the join, since the worker is waiting for that exit.
  std::ofstream(text::path_from_utf8(go)) << "";
  worker.join();

  EXPECT_EQ(in_history_first, c.early);
  const auto texts = page.channel.report_texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), c.last(dir)) << testing::PrintToString(texts);
  const auto items = std::count_if(texts.begin(), texts.end(),
                                   [](const std::string& t) { return t.starts_with("addItem("); });
  // Whether the download counts as finished is read from the expected last report: one at 100
  // means one item on the page and one in the history, and an explanation of a failure means none
  // of either.
  const bool finished = c.last(dir).starts_with("setProgress(100,");
  EXPECT_EQ(items, finished ? 1 : 0);
  std::ifstream history(text::path_from_utf8(settings.history_file));
  // Parsing does not throw here. A history that was never written counts as an empty list, which
  // is right for a failed download.
  const json entries = history ? json::parse(history, nullptr, false) : json::array();
  // Broken JSON is not an array and gives 99, which matches neither 0 nor 1, so a damaged history
  // fails the check instead of passing as an empty one.
  EXPECT_EQ(entries.is_array() ? entries.size() : 99u, finished ? 1u : 0u);
}

// Builds the function a case stores as its expected last report. The note is captured by value
// because the function runs long after this call, and the folder it is given is not needed. An
// empty note adds no separator after the size.
const auto finished_after = [](const std::string& note) {
  return [note](const std::string&) {
    return done("T.mp4", "1.0 MB" + std::string(note.empty() ? "" : " · " + note));
  };
};

// Exit code 1 after the move still gives a finished row, with the code in its note. The same code
// with cookies chosen is a failure, because the exit is then waited for. An ERROR line before the
// move has that effect too, and its text becomes the explanation.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinishBeforeExitTest,
    testing::Values(
        EarlyCase{"merged", merged_steps, 0, false, true, finished_after("")},
        // Only yt-dlp's own ending was left: the file is whole, and the row says how it ended.
        EarlyCase{"ending_failed_after_the_move", merged_steps, 1, false, true,
                  finished_after("文件已完整保存，yt-dlp 结束时退出码 1")},
        // With --ignore-errors a failed step is reported and the run goes on to the move.
        EarlyCase{"error_before_the_move",
                  with(merged_steps, {{"err", "ERROR: Postprocessing: Conversion failed!\n"}}), 1,
                  false, false,
                  [](const std::string&) {
                    return explain_failure("", "", "ERROR: Postprocessing: Conversion failed!");
                  }},
        EarlyCase{"cookies_written_back_at_the_exit", merged_steps, 1, true, false,
                  [](const std::string&) { return explain_failure("", "", "yt-dlp 退出码 1"); }},
        EarlyCase{"cookies_and_a_clean_exit", merged_steps, 0, true, false, finished_after("")}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop between the finish and yt-dlp's exit (the user's 取消下载并退出): the finished video
// stays, in the history once, and the row ends as finished.
TEST(FinishBeforeExitStopTest, AStopAfterTheFinishKeepsTheFinishedVideo) {
  TempDir root;
  const std::string dir = root.utf8();
  std::vector<json> steps = merged_steps;
  // The awaited file is never created, so the child can't leave by itself and the stop is what
  // ends the run. The message about the move comes before it, which puts the stop between finish
  // and exit.
  steps.insert(steps.end(), {{{"moved", "T.mp4"}}, {{"wait_file", root.utf8("never")}}});
  FakeYtdlp fake(json{{"probe", probe_ok}, {"download", {{"steps", steps}, {"exit", 0}}}});
  Settings settings = fake.settings();
  // With danmaku chosen, a finished video would normally be followed by more work. This lets the
  // test show that the stop prevents it.
  settings.choices.danmaku = true;
  RecordedPage page(settings);
  std::stop_source stop;
  std::thread worker([&] {
    download::_stoppable_worker(settings, address, dir, false, page.reports, stop.get_token());
  });
  // The stop is held back until the item has been added; without this wait it could arrive before
  // the finish and simply cancel the download.
  const bool entered = page.channel.wait_for([](const std::vector<testing_support::Call>& calls) {
    return std::any_of(calls.begin(), calls.end(),
                       [](const auto& call) { return call.text.starts_with("addItem("); });
  });
  stop.request_stop();
  worker.join();
  // Checked only after the join, because an assertion leaves the function at once and would
  // otherwise destroy a thread that is still joinable, which ends the whole program.
  ASSERT_TRUE(entered);
  const auto texts = page.channel.texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.starts_with("addItem("); }),
            1);
  // No danmaku's run after a stop.
  EXPECT_EQ(fake.calls().size(), 1u);
  // The finish is reported with a note that there are no danmaku, so the skipped step is visible
  // in the row. It is not the last call, as the row's state follows it.
  EXPECT_THAT(texts, testing::Contains(done("T.mp4", "1.0 MB · 没有弹幕")));
  EXPECT_EQ(texts.back(), "setRowState('finished','',1)");
  EXPECT_TRUE(std::filesystem::exists(root.path() / "T.mp4"));
}

// A folder's own files are never this download's: yt-dlp exiting 0 without naming or writing a
// file ends the download without one, whatever the folder held before (even a file of the title).
TEST(WorkerFinishedFileTest, AFileTheFolderHeldBeforeIsNeverAnnounced) {
  // The two files tempt in different ways: one has nothing to do with the download, the other has
  // just the name this title would get. Neither may be announced.
  TempDir root;
  const std::string thesis = root.utf8("my_thesis.pdf");
  const std::string earlier = root.utf8(title_file_name);
  for (const auto& path : {thesis, earlier}) {
    std::ofstream(text::path_from_utf8(path)) << "old";
    // Setting the time an hour back puts the files clearly before the run, whatever the resolution
    // of the file system's clock.
    std::filesystem::last_write_time(text::path_from_utf8(path),
                                     std::filesystem::file_time_type::clock::now() - 1h);
  }
  FakeYtdlp fake(json{{"probe", probe_ok}, {"download", {{"exit", 0}}}});
  EndingSink sink;
  download::_worker(fake.settings(), address, root.utf8(), false, sink);
  EXPECT_THAT(sink.endings, testing::ElementsAre(download::Ending::no_file));
  EXPECT_TRUE(sink.items.empty());
}

// Disk faults, in Chinese: a full disk takes the partial file with it (nothing to resume, and the
// space is wanted back); a folder removed while yt-dlp wrote into it is named as such.
TEST(WorkerFinishedFileTest, DiskFaultsAreExplainedAndAFullDiskLeavesNoPartialFile) {
  // Each row pairs an error text of yt-dlp with the reason the page should show, and tells whether
  // the folder is still there to be looked at afterwards.
  struct Case {
    const char* name;
    json steps;
    std::string reason;
    bool folder_stays;
  };
  const Case cases[] = {
      {"disk_full",
       {{{"out", "[download] Destination: {dir}/T.f1.mp4\n"}},
        {{"create", "T.f1.mp4.part"}, {"size", 4096}},
        {{"err", "ERROR: unable to write data: [Errno 28] No space left on device\n"}}},
       "磁盘空间不足，文件没有写完",
       true},
      {"folder_removed",
       {{{"out", "[download] Destination: {dir}/T.f1.mp4\n"}},
        {{"remove_folder", true}},
        {{"err", "ERROR: unable to open for writing: [Errno 2] No such file or directory: "
                 "'{dir}/T.f1.mp4.part'\n"}}},
       "保存文件夹在下载途中被删除或移走了",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string dir = root.utf8("下载");
    std::filesystem::create_directory(text::path_from_utf8(dir));
    // An unrelated video lies in the folder from the start, so the cleanup after a full disk can
    // be seen to spare it.
    std::ofstream(text::path_from_utf8(root.utf8("下载/别的.mp4"))) << "x";
    FakeYtdlp fake(json{{"probe", probe_ok}, {"download", {{"steps", c.steps}, {"exit", 1}}}});
    RecordedPage page(fake.settings());
    download::_worker(fake.settings(), address, dir, false, page.reports);
    const auto texts = page.channel.texts();
    // Only the start of the call is compared, up to the closing quote of the reason. The reason
    // must match whole, while the remaining arguments are left open.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.starts_with("setProgress(0,'❌ 下载失败','" + c.reason + "'");
    })) << testing::PrintToString(texts);
    // For the removed folder the listing is skipped, since opening a directory that does not exist
    // would throw.
    if (c.folder_stays) {
      // Only this download's partial file goes.
      std::vector<std::string> left;
      for (const auto& e : std::filesystem::directory_iterator(text::path_from_utf8(dir)))
        left.push_back(text::utf8_from_path(e.path().filename()));
      EXPECT_THAT(left, testing::ElementsAre("别的.mp4"));
    }
  }
}

// ffmpeg missing: yt-dlp only warns, downloads both streams and exits 0. No video was made: the
// download fails with the ffmpeg reason and the streams go.
TEST(WorkerFinishedFileTest, StreamsNotMergedFailWithTheFfmpegReasonAndLeaveNothing) {
  TempDir root;
  const std::string warning = "WARNING: You have requested merging of multiple formats but ffmpeg "
                              "is not installed. The formats won't be merged";
  FakeYtdlp fake(json{{"probe", probe_ok},
                      {"download",
                       {{"steps",
                         {{{"err", warning + "\n"}},
                          {{"out", "[download] Destination: {dir}/T.f30080.mp4\n"}},
                          {{"create", "T.f30080.mp4"}, {"size", 3}},
                          {{"out", "[download] Destination: {dir}/T.f30280.m4a\n"}},
                          {{"create", "T.f30280.m4a"}, {"size", 2}}}},
                        {"exit", 0}}}});
  RecordedPage page(fake.settings());
  EndingSink sink;
  // The same script is run twice because two kinds of result are wanted. This run goes to the
  // plain sink, which records the ending and the items; the later one goes to the page, where the
  // texts can be compared.
  download::_worker(fake.settings(), address, root.utf8(), false, sink);
  EXPECT_THAT(sink.endings, testing::ElementsAre(download::Ending::failed));
  EXPECT_TRUE(sink.items.empty());
  EXPECT_EQ(sink.phases.back(), "❌ 下载失败");
  // Both streams were complete and had their final names, so they would stay if only partial files
  // were removed. An empty folder here also gives the second run the same start as the first.
  EXPECT_TRUE(std::filesystem::is_empty(root.path()));
  download::_worker(fake.settings(), address, root.utf8(), false, page.reports);
  // There is no ERROR line and the exit code is 0, so the warning itself is the evidence: it is
  // recognised as the missing ffmpeg and quoted as the explanation.
  EXPECT_THAT(
      page.channel.texts(),
      testing::Contains(explain_failure(
          "找不到 ffmpeg，无法合并视频或转换音频",
          "安装 ffmpeg（" + testing_support::advice_texts().install_ffmpeg + "）后重试", warning)));
}

// The page's download request. The worker it starts runs on its own thread; each case waits for
// the worker's last report.
class DownloadRequestTest : public testing::Test {
protected:
  // As in the program, the Api a worker reports through is never destroyed: a case that fails
  // before the last report leaves its worker something to report into.
  static RecordedPage& page_with(Settings settings) {
    // The vector is created once and never deleted, so the pages outlive every test and the static
    // objects' destruction. It holds pointers, so adding a page may move the pointers but not the
    // pages, and references handed out earlier stay valid.
    static auto* kept = new std::vector<std::unique_ptr<RecordedPage>>;
    return *kept->emplace_back(std::make_unique<RecordedPage>(std::move(settings)));
  }

  // The download has ended: its row's last state came after its addItem.
  static bool has_item(const std::vector<testing_support::Call>& calls) {
    // Waiting for addItem alone would return while the worker still has reports to send. The
    // finished state of the row is used because it comes later.
    return std::any_of(calls.begin(), calls.end(),
                       [](const auto& c) { return c.text.starts_with("setRowState('finished'"); });
  }

  // Gives the first addItem call, or an empty string when there is none, which then fails the
  // caller's comparison with a readable difference.
  static std::string item_text(const RecordedPage& page) {
    for (const auto& text : page.channel.texts()) {
      if (text.starts_with("addItem(")) {
        return text;
      }
    }
    return "";
  }

  // Each test in this group gets a fresh fake with the same small success: one named file of one
  // byte.
  FakeYtdlp fake_{json{
      {"probe", probe_ok},
      {"download",
       {{"steps",
         {{{"out", "[download] Destination: {dir}/T.mp4\n"}}, {{"create", "T.mp4"}, {"size", 1}}}},
        {"exit", 0}}}}};
  TempDir root_;
};

TEST_F(DownloadRequestTest, BlankFolderMeansTheDefault) {
  // Neither level of this folder exists yet, so the request has to create both. The name mixes
  // Chinese, a space and Latin letters to take the path through every conversion.
  const std::string default_out =
      text::utf8_from_path(root_.path() / text::path_from_utf8("默认 default") / "sub");
  RecordedPage& page = page_with(fake_.settings(default_out));
  // The answer comes back with the row's number while the download runs elsewhere. The folder
  // given is only a space, a tab and an ideographic space; taken literally it would name a strange
  // folder instead of meaning none.
  EXPECT_EQ(page.api.download(" BV1xx411c7mD\t", false, " \t\u3000 "),
            (StartResult{true, "started", 1}));
  // Recorded calls and the item are complete only once the row has finished, so nothing is read
  // before this.
  ASSERT_TRUE(page.channel.wait_for(has_item));
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(output_of(calls[0]), default_out + separator + "%(title)s.%(ext)s");
  // The bare id, with blanks around it, has become the full address by the time yt-dlp receives
  // it.
  EXPECT_EQ(calls[0].back(), address);
  EXPECT_EQ(
      item_text(page),
      add_item({"T.mp4", "0.0 MB", "{time}", default_out, default_out + separator + "T.mp4"}, 1));
}

TEST_F(DownloadRequestTest, FolderIsTrimmedAndAudioReachesTheWorker) {
  const std::string folder = text::utf8_from_path(root_.path() / "a" / "b");
  // No default is passed here, so the folder in the command can only come from the request.
  RecordedPage& page = page_with(fake_.settings());
  EXPECT_EQ(page.api.download("BV1xx411c7mD", true, "\u3000 " + folder + " \n"),
            (StartResult{true, "started", 1}));
  ASSERT_TRUE(page.channel.wait_for(has_item));
  const auto calls = fake_.calls();
  ASSERT_EQ(calls.size(), 1u);
  // "-x" as the first argument shows that the choice of sound was carried over to the worker's
  // thread.
  EXPECT_EQ(calls[0][0], "-x");
  EXPECT_EQ(output_of(calls[0]), folder + separator + "%(title)s.%(ext)s");
}

struct RejectCase {
  const char* name;
  std::string url;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const RejectCase& c, std::ostream* os) {
  *os << c.name;
}

class DownloadRejectTest : public testing::TestWithParam<RejectCase> {};

// An unrecognised input starts nothing and leaves no folder behind.
TEST_P(DownloadRejectTest, AnswersWithTheInputAsReceived) {
  // The fake has an answer ready, so a request that wrongly went ahead would leave a recorded
  // call.
  FakeYtdlp fake(json{{"probe", probe_ok}});
  TempDir root;
  NoDesktop desktop;
  Api api(fake.settings(), desktop);
  const auto folder = root.path() / "new" / "nested";
  // The input is quoted with its blanks, newline and markup intact. Trimming serves recognition
  // and must not alter what the user is shown.
  EXPECT_EQ(api.download(GetParam().url, false, text::utf8_from_path(folder)),
            (StartResult{false, "无法识别的视频标识: " + GetParam().url}));
  // The upper of the two new folders is checked; if it is absent, the nested one can't exist
  // either. The input therefore has to be judged before any folder is made.
  EXPECT_FALSE(std::filesystem::exists(root.path() / "new"));
  EXPECT_TRUE(fake.calls().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadRejectTest,
                         testing::Values(RejectCase{"words", "  not a video  "},
                                         RejectCase{"empty", ""},
                                         RejectCase{"markup", "<b>'\"BV</b>\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The page shows the reason at the folder field.
TEST(DownloadFolderTest, FolderThatCannotBeMadeIsRefusedAtTheFolder) {
  FakeYtdlp fake(json{{"probe", probe_ok}});
  TempDir root;
  // A regular file in the middle of the path makes the folder impossible to create for any user,
  // root included, which missing permissions would not.
  std::ofstream(root.path() / "a file") << "x";
  NoDesktop desktop;
  Api api(fake.settings(), desktop);
  const StartResult r =
      api.download("BV1xx411c7mD", false, text::utf8_from_path(root.path() / "a file" / "sub"));
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.msg.find("无法创建文件夹"), std::string::npos) << r.msg;
  // The field tells the page where to show the message, so it is checked apart from the text.
  EXPECT_EQ(r.field, "outdir");
  EXPECT_TRUE(fake.calls().empty());
}

struct SizeCase {
  std::uintmax_t bytes;
  const char* text;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.bytes << " bytes";
}

class SizeTextTest : public testing::TestWithParam<SizeCase> {};

// Exact halves of the stored double go to the even neighbour; everything else to the nearest.
TEST_P(SizeTextTest, OneDecimalHalfToEven) {
  // The size is divided by 1048576 and written with one decimal. 262144 bytes are exactly 0.25,
  // halfway between 0.2 and 0.3, and go to the even 0.2; 786432 are 0.75 and go to 0.8.
  EXPECT_EQ(download::size_text(GetParam().bytes), GetParam().text);
}

// 52429 and 52428 bytes lie on either side of 0.05 and so give 0.1 and 0.0. One byte less than a
// megabyte still shows as 1.0. The largest size stays in MB, as there is no step up to a bigger
// unit.
INSTANTIATE_TEST_SUITE_P(Cases, SizeTextTest,
                         testing::Values(SizeCase{0, "0.0 MB"}, SizeCase{1048576, "1.0 MB"},
                                         SizeCase{1048575, "1.0 MB"},
                                         SizeCase{1572864, "1.5 MB"}, // 1.5
                                         SizeCase{262144, "0.2 MB"},  // 0.25
                                         SizeCase{786432, "0.8 MB"},  // 0.75
                                         SizeCase{1310720, "1.2 MB"}, // 1.25
                                         SizeCase{2359296, "2.2 MB"}, // 2.25
                                         SizeCase{52429, "0.1 MB"},   // just above 0.05
                                         SizeCase{52428, "0.0 MB"},   // just below 0.05
                                         SizeCase{1099511627776, "1048576.0 MB"}));

} // namespace
} // namespace tolvane
