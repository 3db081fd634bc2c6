// What the finished row says of the format a video download saved: the codec's name from
// yt-dlp's codec string, the height as the 画质 choices name it, and the row's finish through the
// worker with the stand-in yt-dlp printing the format line as the real one does.
#include "download/ytdlp/saved_format.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "download/worker.h"
#include "support/fake_ytdlp.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

using download::ytdlp::SavedFormat;

// The name depends on the whole part before the first dot. avc1.640032 gives avc1 and so AVC,
// while avc10.1 gives avc10, which has no name; comparing only the first four letters would let it
// through.
TEST(SavedFormatTest, CodecStringsHaveTheirEverydayNames) {
  // The Dolby Vision strings dvh1 and dvhe count as HEVC here; the dynamic range is told
  // separately in the note. Unknown codecs, none, NA and the empty string give an empty name, not
  // the raw string.
  const std::pair<const char*, const char*> cases[] = {{"avc1.640032", "AVC"},
                                                       {"avc1", "AVC"},
                                                       {"avc3.4d401f", "AVC"},
                                                       {"h264", "AVC"},
                                                       {"hev1.1.6.L120.90", "HEVC"},
                                                       {"hvc1.2.4.L153.b0", "HEVC"},
                                                       {"hevc", "HEVC"},
                                                       {"av01.0.08M.08", "AV1"},
                                                       {"av1", "AV1"},
                                                       {"vp09.00.40.08", "VP9"},
                                                       {"dvh1.05.06", "HEVC"},
                                                       {"dvhe.08.09", "HEVC"},
                                                       {"none", ""},
                                                       {"NA", ""},
                                                       {"", ""},
                                                       {"avc10.1", ""},
                                                       {"mp4v.20.3", ""}};
  for (const auto& [vcodec, name] : cases) {
    // All pairs share one test, so the codec string is added to the message to show which pair
    // failed, and the loop goes on to the rest.
    EXPECT_EQ(download::ytdlp::codec_name(vcodec), name) << vcodec;
  }
}

// Height, codec and dynamic range are joined by " · ", and a part with nothing to say takes its
// separator with it: NA with avc1.640032 gives just AVC, and three unknowns would give an empty
// note.
TEST(SavedFormatTest, TheNoteNamesTheQualityAndTheCodec) {
  // 2160 and 4320 are written 4K and 8K, the other heights here as the number with P. A height
  // that is not a plain number, such as -1 or 10x, is dropped while the codec stays. HDR10, HDR10+
  // and HLG all become HDR, DV has its own name, and SDR or NA adds nothing. Rows with two values
  // leave the range at its default, which must add nothing either.
  const std::pair<SavedFormat, const char*> cases[] = {
      {{"1080", "hev1.1.6.L120.90"}, "1080P · HEVC"},
      {{"2160", "av01.0.12M.10"}, "4K · AV1"},
      {{"4320", "hvc1.2.4.L183.90"}, "8K · HEVC"},
      {{"720", "avc1.64001F"}, "720P · AVC"},
      {{"NA", "avc1.640032"}, "AVC"},
      {{"360", "NA"}, "360P"},
      {{"NA", "NA"}, ""},
      {{"-1", "avc1"}, "AVC"},
      {{"10x", "avc1"}, "AVC"},
      {{"2160", "dvh1.08.07", "DV"}, "4K · HEVC · 杜比视界"},
      {{"2160", "hev1.2.4.L153.90", "HDR10"}, "4K · HEVC · HDR"},
      {{"1080", "hev1.2.4.L120.90", "HDR10+"}, "1080P · HEVC · HDR"},
      {{"1080", "av01.0.08M.10", "HLG"}, "1080P · AV1 · HDR"},
      {{"1080", "avc1.640032", "SDR"}, "1080P · AVC"},
      {{"1080", "avc1.640032", "NA"}, "1080P · AVC"},
      {{"NA", "NA", "DV"}, "杜比视界"},
  };
  for (const auto& [format, note] : cases) {
    EXPECT_EQ(download::ytdlp::format_note(format), note)
        << format.height << " " << format.vcodec << " " << format.dynamic_range;
  }
}

// A line counts only when the marker stands at its very start; any other line gives an empty
// optional.
TEST(SavedFormatTest, OnlyTheFormatLineIsRead) {
  // The carriage return is dropped and does not become part of the last field. The parentheses
  // around the expected value keep the macro from splitting it at the comma inside the braces.
  EXPECT_EQ(download::ytdlp::format_line("tolvane-format|1080|hev1.1.6.L120.90\r"),
            (SavedFormat{"1080", "hev1.1.6.L120.90"}));
  // NA is kept as text at this stage; leaving it out of the note is the work of format_note.
  EXPECT_EQ(download::ytdlp::format_line("tolvane-format|NA|NA"), (SavedFormat{"NA", "NA"}));
  // The fourth field is optional: with it the dynamic range is filled, without it the range equals
  // that of a SavedFormat made from two values.
  EXPECT_EQ(download::ytdlp::format_line("tolvane-format|2160|dvh1.08.07|DV"),
            (SavedFormat{"2160", "dvh1.08.07", "DV"}));
  EXPECT_EQ(download::ytdlp::format_line("tolvane-format|720|avc1|SDR\r"),
            (SavedFormat{"720", "avc1", "SDR"}));
  EXPECT_EQ(download::ytdlp::format_line("tolvane-item||12|320x180|\"T\""), std::nullopt);
  // The marker is there but not at the start, so yt-dlp's ordinary output cannot be taken for the
  // format line by containing it.
  EXPECT_EQ(download::ytdlp::format_line("[download] tolvane-format|1080|avc1"), std::nullopt);
}

struct RowCase {
  const char* name;
  // Passed on to the worker and also used to choose the file's ending, so both agree on whether
  // the row is sound or video.
  bool audio;
  std::vector<std::string> printed; // the download's own lines before its file
  std::string finish;               // the row's last detail
};

void PrintTo(const RowCase& c, std::ostream* os) {
  *os << c.name;
}

class SavedFormatRowTest : public testing::TestWithParam<RowCase> {};

TEST_P(SavedFormatRowTest, TheFinishedRowSaysWhatWasSaved) {
  const RowCase& c = GetParam();
  const std::string media = c.audio ? "T.mp3" : "T.mp4";
  // Steps are kept in the order of a download: format lines first, then the destination, then the
  // file itself.
  nlohmann::json steps = nlohmann::json::array();
  for (const std::string& line : c.printed) {
    // The table holds lines without their ends, so the line break is added here. The inner pair
    // begins with a string, which makes the JSON value an object and not an array.
    steps.push_back({{"out", line + "\n"}});
  }
  steps.push_back({{"out", "[download] Destination: {dir}/" + media + "\n"}});
  // 1048576 bytes are 1024 × 1024, the 1.0 MB in each expected row; a change here changes them
  // all.
  steps.push_back({{"create", media}, {"size", 1048576}});
  // The probe's answer says 1920x1080 in each row, so 4K in a finished row can only have come from
  // the format line. The extra braces make its steps an array holding one object.
  testing_support::FakeYtdlp fake(
      {{"probe", {{"steps", {{{"out", "|12|1920x1080|\"T\"\n"}}}}, {"exit", 0}}},
       {"download", {{"steps", steps}, {"exit", 0}}}});
  testing_support::TempDir dir;
  testing_support::RecordedPage page;
  // The reports are read straight after this call without waiting, so the test relies on the last
  // one having been sent by the time it returns.
  download::_worker(fake.settings(), "https://www.bilibili.com/video/BV1xx411c7mD", dir.utf8(),
                    c.audio, page.reports);
  const auto texts = page.channel.report_texts();
  const std::string done = testing_support::progress(100LL, "✅ 下载完成", c.finish);
  // Looks for the report anywhere among those sent, not only at the end, but compares its whole
  // text. A separator left over when no format was printed would therefore fail the
  // nothing_printed row. The message lists all reports, to show what was said instead.
  EXPECT_NE(std::find(texts.begin(), texts.end(), done), texts.end())
      << done << "\n"
      << testing::PrintToString(texts);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedFormatRowTest,
    testing::Values(
        RowCase{"hevc_1080",
                false,
                {"tolvane-format|1080|hev1.1.6.L120.90"},
                "T.mp4 · 1.0 MB · 1080P · HEVC"},
        RowCase{
            "av1_4k", false, {"tolvane-format|2160|av01.0.12M.10"}, "T.mp4 · 1.0 MB · 4K · AV1"},
        // The first line is the chosen format's; a later one (another item's) changes nothing.
        RowCase{"first_line_counts",
                false,
                {"tolvane-format|720|avc1.64001F", "tolvane-format|NA|NA"},
                "T.mp4 · 1.0 MB · 720P · AVC"},
        RowCase{"dolby_vision_4k",
                false,
                {"tolvane-format|2160|dvh1.08.07|DV"},
                "T.mp4 · 1.0 MB · 4K · HEVC · 杜比视界"},
        RowCase{"nothing_printed", false, {}, "T.mp4 · 1.0 MB"},
        RowCase{"sound_only", true, {}, "T.mp3 · 1.0 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane
