// How single lines of yt-dlp output, and whole recorded runs, turn into progress reports.
#include <algorithm>
#include <cstddef>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "download/ytdlp/line_rules.h"

namespace tolvane {

// Stays in the namespace of ProgressReport, where GoogleTest finds it by argument-dependent
// lookup. It marks a fractional percentage in words, because a whole 50 and a Fractional 50.0 are
// different values to the comparison and would otherwise print alike.
void PrintTo(const ProgressReport& r, std::ostream* os) {
  if (const auto* whole = std::get_if<long long>(&r.pct)) {
    *os << *whole;
  } else {
    // 17 significant digits tell any two doubles apart; with the default six, 25.384999999999998
    // and 25.385 would look the same in a failure.
    os->precision(17);
    *os << std::get<Fractional>(r.pct).value << " (fractional)";
  }
  *os << ", \"" << r.phase << "\", \"" << r.detail << "\", \"" << r.speed << "\", \"" << r.eta
      << "\"";
}

namespace download::ytdlp {
namespace {

const std::string video = "⬇ 下载视频";
const std::string audio = "🎵 下载音频";

// For the reports with a fixed percentage, which carry no rate and no time left: 5 for the first
// destination, 50 for later ones, 96 for the steps after the download.
ProgressReport whole(long long pct, std::string phase, std::string detail) {
  return {pct, std::move(phase), std::move(detail), "", ""};
}

// Builds the report of a percentage line. The argument shown is given apart from overall so that a
// row states the rounding it expects: 27.5 shows as 28 and 72.5 as 72, halves going to the even
// neighbour. The number in pct keeps its fraction while both texts show the rounded one.
ProgressReport fraction(double overall, const std::string& phase, const std::string& shown,
                        std::string speed = "", std::string eta = "") {
  return {Fractional{overall}, phase + "… " + shown + "%", "整体进度 " + shown + "%",
          std::move(speed), std::move(eta)};
}

// The phase here replaces the one of the download, so a step line gives the same report whether
// the run is for video or sound.
const ProgressReport merging = whole(96, "🔗 合并音视频…", "调用 ffmpeg 合并视频流与音频流");
const ProgressReport extracting = whole(96, "🎵 提取音频…", "调用 ffmpeg 转换为 MP3");
const ProgressReport converting = whole(96, "🔄 转换格式…", "调用 ffmpeg 处理视频");

struct LineCase {
  const char* name;
  std::string line;
  std::string phase;
  // How many destination lines came before. It selects the band of a percentage p: 0 and 1 give 5
  // + 0.45 p, so 10% is 9.5; 2 gives 50 + 0.45 p, so 50% is 72.5; 3 gives 5 + 0.9 p, so 45.3% is
  // 45.77. Nothing is clamped: 400% with a count of 2 is 230.
  int idx_before;
  // One more than idx_before for a destination line, unchanged for the rest, lines without a
  // report included.
  int idx_after;
  std::optional<ProgressReport> report;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

// Appends whole units until bytes is reached, so a UTF-8 character is not cut and the result may
// run over: the three bytes of an ideographic space repeated to 1048576 give 349526 units, 1048578
// bytes. The unit must not be empty, or the loop would not end.
std::string repeat(std::string_view unit, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    out += unit;
  }
  return out;
}

constexpr std::size_t mib = 1 << 20;

class LineRules : public testing::TestWithParam<LineCase> {};

TEST_P(LineRules, YieldTheReportAndAdvanceTheCount) {
  const LineCase& c = GetParam();
  // interpret_line changes the count through its argument, so it gets a copy; the parameter itself
  // is const.
  int idx = c.idx_before;
  EXPECT_EQ(interpret_line(c.line, c.phase, idx), c.report);
  EXPECT_EQ(idx, c.idx_after);
}

// Rows with several markers pin the order of the rules: a destination beats a percentage, a
// percentage beats the steps, and the merger beats the sound extraction even when it stands later
// in the line. A number that fails to match lets later rules try, so 1e309% [Merger] reports the
// merging. A number that matches but is too large for a double ends the search with no report,
// even with [Merger] after it.
const LineCase line_cases[] = {
    // Destination lines.
    {"first_destination", R"([download] Destination: D:\dl\T.f100026.mp4)", video, 0, 1,
     whole(5, "⬇ 下载视频…", "正在下载视频流: T.f100026.mp4")},
    {"second_destination", "[download] Destination: /tmp/dl/T.f30280.m4a", video, 1, 2,
     whole(50, "⬇ 下载视频…", "正在下载音频流: T.f30280.m4a")},
    {"third_destination", "[download] Destination: T.f3.mp4", video, 2, 3,
     whole(50, "⬇ 下载视频…", "正在下载流3: T.f3.mp4")},
    {"eleventh_destination", "[download] Destination: T.f11.mp4", video, 10, 11,
     whole(50, "⬇ 下载视频…", "正在下载流11: T.f11.mp4")},
    {"audio_destination_is_video_stream", R"([download] Destination: D:\dl\T.m4a)", audio, 0, 1,
     whole(5, "🎵 下载音频…", "正在下载视频流: T.m4a")},
    {"destination_name_trimmed", "\u3000 [download] Destination: \u00a0 D:\\dl\\T 1.mp4 \u3000",
     video, 0, 1, whole(5, "⬇ 下载视频…", "正在下载视频流: T 1.mp4")},
    {"destination_after_drive_colon", "[download] Destination: D:T.mp4", video, 0, 1,
     whole(5, "⬇ 下载视频…", "正在下载视频流: T.mp4")},
    {"destination_empty_name", "[download] Destination:", video, 0, 1,
     whole(5, "⬇ 下载视频…", "正在下载视频流: ")},
    {"destination_without_colon_keyword", R"([Download] destination: C:\dl\a.mp4)", video, 0, 1,
     whole(5, "⬇ 下载视频…", "正在下载视频流: a.mp4")},
    {"upper_case_destination_whole_line", "[DOWNLOAD] DESTINATION: X", video, 0, 1,
     whole(5, "⬇ 下载视频…", "正在下载视频流: [DOWNLOAD] DESTINATION: X")},
    {"whole_line_name_is_trimmed", "\u3000 [DOWNLOAD] DESTINATION: X\t\u2029", video, 0, 1,
     whole(5, "⬇ 下载视频…", "正在下载视频流: [DOWNLOAD] DESTINATION: X")},
    {"destination_beats_percentage", "[download] Destination: 50%.mp4 [download] 10%", video, 1, 2,
     whole(50, "⬇ 下载视频…", "正在下载音频流: 50%.mp4 [download] 10%")},
    {"destination_needs_one_space", "[download]  Destination: T.mp4", video, 0, 0, std::nullopt},
    // Percentages and bands.
    {"percentage_first_band", "[download]  45.3% of 10.00MiB at 1.50MiB/s ETA 00:06", video, 1, 1,
     fraction(25.384999999999998, video, "25", "1.50MiB/s", "00:06")},
    {"percentage_before_any_destination", "[download]  10.0% of 1.00MiB", video, 0, 0,
     fraction(9.5, video, "10")},
    {"half_rounds_up_to_even", "[download]  50.0% of 10.00MiB", video, 1, 1,
     fraction(27.5, video, "28")},
    {"half_rounds_down_to_even", "[download]  50.0% of 10.00MiB", video, 2, 2,
     fraction(72.5, video, "72")},
    {"third_band", "[download]  45.3% of 10.00MiB", video, 3, 3,
     fraction(45.769999999999996, video, "46")},
    {"whole_hundred_is_still_fractional", "[download] 100% of 10.00MiB in 00:00:05 at 2.00MiB/s",
     video, 1, 1, fraction(50.0, video, "50", "2.00MiB/s")},
    {"zero_is_fractional", "[download]   0.0% of ~ 1.00MiB", video, 2, 2,
     fraction(50.0, video, "50")},
    {"not_clamped", "[download] 400% of 1.00MiB", video, 2, 2, fraction(230.0, video, "230")},
    {"fragment_suffix", "[download]  45.3% of ~  10.00MiB at  1.50MiB/s ETA 00:06 (frag 3/11)",
     audio, 1, 1, fraction(25.384999999999998, audio, "25", "1.50MiB/s", "00:06")},
    {"unknown_rate_and_time", "[download]   3.0% of   33.18KiB at  Unknown B/s ETA Unknown", video,
     1, 1, fraction(6.35, video, "6")},
    {"bytes_per_second_not_a_rate", "[download]  10.0% of 1.00KiB at  512.00B/s ETA 00:02", video,
     0, 0, fraction(9.5, video, "10", "", "00:02")},
    {"gib_per_second_not_a_rate", "[download]  10.0% of 9.00GiB at 1.20GiB/s ETA 00:07", video, 0,
     0, fraction(9.5, video, "10", "", "00:07")},
    {"rate_with_space_before_unit", "[download]  10.0% of 1.00MiB at 1.5 KiB/s", video, 0, 0,
     fraction(9.5, video, "10", "1.5 KiB/s")},
    {"first_recognised_rate_counts", "[download] 10% at 1.0B/s at 2.0MiB/s at 3.0KiB/s", video, 0,
     0, fraction(9.5, video, "10", "2.0MiB/s")},
    {"rate_after_at_inside_a_word", "[download] 10% format  7.0KiB/s", video, 0, 0,
     fraction(9.5, video, "10", "7.0KiB/s")},
    {"time_left_with_hours", "[download] 10% ETA 1:02:03", video, 0, 0,
     fraction(9.5, video, "10", "", "1:02:03")},
    {"time_left_first_digits_count", "[download] 10% ETA -- ETA 00:09", video, 0, 0,
     fraction(9.5, video, "10", "", "00:09")},
    {"time_left_cut_at_non_digit", "[download] 10% ETA 00:0x9", video, 0, 0,
     fraction(9.5, video, "10", "", "00:0")},
    {"lower_case_eta_not_time_left", "[download] 10% eta 00:09", video, 0, 0,
     fraction(9.5, video, "10")},
    {"upper_case_download_not_percentage", "[Download] 10% of 1.00MiB", video, 0, 0, std::nullopt},
    {"needs_white_space_before_number", "[download]10% of 1.00MiB", video, 0, 0, std::nullopt},
    {"dot_without_fraction", "[download] 12.% of 1.00MiB", video, 0, 0, std::nullopt},
    {"two_dots", "[download] 12.5.3% of 1.00MiB", video, 0, 0, std::nullopt},
    {"first_matching_download_counts", "[download] Resuming [download] 12% [download] 99%", video,
     0, 0, fraction(10.4, video, "10")},
    {"percentage_beats_steps", "[download] 10% [Merger]", video, 0, 0, fraction(9.5, video, "10")},
    // The white-space and digit classes.
    {"ideographic_space_is_white", "[download]\u3000\u300045.3%", video, 1, 1,
     fraction(25.384999999999998, video, "25")},
    {"information_separator_is_white",
     "[download]\x1c"
     "10%",
     video, 0, 0, fraction(9.5, video, "10")},
    {"next_line_is_white",
     "[download]\u0085"
     "10% at\u00851.0MiB/s ETA\u200a00:01",
     video, 0, 0, fraction(9.5, video, "10", "1.0MiB/s", "00:01")},
    {"zero_width_space_is_not_white",
     "[download]\u200b"
     "10%",
     video, 0, 0, std::nullopt},
    {"full_width_digits", "[download] ４５.３% at １.５０MiB/s ETA ００:０６", video, 1, 1,
     fraction(25.384999999999998, video, "25", "１.５０MiB/s", "００:０６")},
    {"arabic_indic_digits", "[download] ٥٠%", video, 2, 2, fraction(72.5, video, "72")},
    {"superscript_is_not_a_digit", "[download] ²%", video, 0, 0, std::nullopt},
    // Steps.
    {"merger", R"([Merger] Merging formats into "D:\dl\T.mp4")", video, 2, 2, merging},
    {"merger_upper_case", "[MERGER] x", video, 2, 2, merging},
    {"extract_audio_is_not_a_destination", R"([ExtractAudio] Destination: D:\dl\T.mp3)", audio, 1,
     1, extracting},
    {"video_convertor", "[VideoConvertor] Converting video from webm to mp4; Destination: T.mp4",
     video, 2, 2, converting},
    {"merger_before_extract_audio", "[ExtractAudio] [merger]", audio, 1, 1, merging},
    {"dotted_capital_i_is_not_an_i", "[download] dest\u0130nation: x", video, 0, 0, std::nullopt},
    // Lines that yield nothing.
    {"already_downloaded", R"([download] D:\dl\T.mp4 has already been downloaded)", video, 0, 0,
     std::nullopt},
    {"fixup", R"([FixupM4a] Correcting container of "D:\dl\T.m4a")", audio, 1, 1, std::nullopt},
    {"deleting", "Deleting original file T.f1.m4a (pass -k to keep)", video, 2, 2, std::nullopt},
    {"warning", "WARNING: [generic] Falling back on generic information extractor", video, 0, 0,
     std::nullopt},
    {"empty", "", video, 1, 1, std::nullopt},
    {"only_white_space", " \t\u3000\u2028\r", video, 1, 1, std::nullopt},
    {"percent_with_exponent", "[download] 1e309% of 1.00MiB", video, 1, 1, std::nullopt},
    {"percent_with_exponent_then_step", "[download] 1e309% [Merger]", video, 1, 1, merging},
    // Numbers beyond what the page is usually sent.
    {"huge_finite_shown_exactly", "[download] 1" + std::string(299, '0') + "%", video, 1, 1,
     fraction(4.5e298, video,
              "450000000000000005039430758869700826941229634624914618071381831237880367897860446"
              "654608904281146869505063068522843362807140088078500030628357840913842696794896391"
              "976637026289394888099614406216243135906027015149097296556288142473320186734898277"
              "56302059692970061079954162658823308568946379238987005952")},
    {"too_large_for_a_double", "[download] " + std::string(400, '9') + "% at 1.0MiB/s", video, 1, 1,
     std::nullopt},
    {"too_large_keeps_later_rules_out", "[download] " + std::string(4000, '7') + "% [Merger]",
     video, 1, 1, std::nullopt},
    {"too_small_for_a_double", "[download] 0." + std::string(400, '0') + "1%", video, 2, 2,
     fraction(50.0, video, "50")},
    // Long lines.
    {"mib_of_digits", "[download] " + std::string(mib, '8') + "%", video, 1, 1, std::nullopt},
    {"mib_of_fraction", "[download] 12." + std::string(mib, '3') + "%", video, 1, 1,
     fraction(10.55, video, "11")},
    {"mib_of_white_space_then_number", "[download]" + repeat("\u3000", mib) + "10%", video, 0, 0,
     fraction(9.5, video, "10")},
    {"mib_of_markers_without_number", repeat("[download] at ETA [merge", mib), video, 1, 1,
     std::nullopt},
    {"mib_of_white_space", repeat(" \u3000\t", mib), video, 1, 1, std::nullopt},
    {"mib_of_white_space_around_a_bracket", repeat("\u3000", mib) + "[" + repeat("\u3000", mib),
     video, 1, 1, std::nullopt},
    {"mib_of_brackets", std::string(mib, '['), video, 1, 1, std::nullopt},
    {"mib_of_letters_then_merger", std::string(mib, 'a') + "[Merger]", video, 2, 2, merging},
    // The reader drops undecodable bytes; stray ones still do no harm.
    {"stray_invalid_bytes", "\xff[download] 10%\xfe\xc3", video, 0, 0, fraction(9.5, video, "10")},
};

INSTANTIATE_TEST_SUITE_P(Lines, LineRules, testing::ValuesIn(line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The rules find the markers by lower-casing ASCII letters only. That finds the same markers as
// full Unicode lower-casing as long as no other character lower-cases to ASCII letters that a
// marker could use.
TEST(LineRulesLowering, NoOtherCharacterLowerCasesIntoAMarker) {
  const std::string_view markers[] = {"[download] destination", "[merger]", "[extractaudio]",
                                      "[videoconvertor]"};
  int checked = 0;
  // ASCII is left out because the rules lower it themselves. From 0x80 up the whole of Unicode is
  // tried, less the surrogates, which are halves of UTF-16 pairs and not characters.
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) {
      continue;
    }
    // Two units hold any code point in UTF-16; U16_APPEND_UNSAFE does not check the room. The text
    // is not ended by a zero, so length goes along to u_strToLower.
    UChar source[2];
    int32_t length = 0;
    U16_APPEND_UNSAFE(source, length, c);
    UChar lowered[8];
    // Set anew for each character, because ICU functions do nothing when they are handed a status
    // that is already a failure.
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(lowered, 8, source, length, "", &status);
    // Also covers a lowering longer than eight units, which ICU reports as an overflow error while
    // n holds the full length; going on would read past the end of lowered.
    ASSERT_TRUE(U_SUCCESS(status)) << std::hex << c;
    for (int32_t i = 0; i < n; ++i) {
      if (lowered[i] >= 0x80) {
        continue;
      }
      ++checked;
      const char ascii = static_cast<char>(lowered[i]);
      const bool ends_lowering = i + 1 == n;
      const bool next_is_ascii = !ends_lowering && lowered[i + 1] < 0x80;
      for (std::string_view marker : markers) {
        // Visits each place of the letter in the marker, since its neighbour can differ: the i of
        // destination is followed once by n and once by o.
        for (std::size_t at = marker.find(ascii); at != std::string_view::npos;
             at = marker.find(ascii, at + 1)) {
          // A marker can use this letter only where its neighbours in the lowering would fit.
          const bool marker_goes_on = at + 1 < marker.size();
          // Passes only when the lowering goes on with a character outside ASCII while the marker
          // goes on too, for then the two cannot match. U+0130 becomes i and U+0307, and after
          // each i the markers want an ASCII letter. U+212A becomes a lone k, which no marker
          // holds, so it does not get here.
          EXPECT_FALSE(ends_lowering || next_is_ascii || !marker_goes_on)
              << "U+" << std::hex << c << " lower-cases to '" << ascii << "' as in " << marker;
        }
      }
    }
  }
  // Shows that the loop met the two known letters; a count of 0 would mean the checks above had
  // nothing to test, and a higher one that ICU's data has a new such letter.
  EXPECT_EQ(checked, 2); // U+0130 and U+212A
}

// --- recorded runs of the real yt-dlp -----------------------------------------------------------

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string all = buffer.str();
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < all.size()) {
    std::size_t end = all.find('\n', begin);
    if (end == std::string::npos) {
      end = all.size();
    }
    lines.push_back(all.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// Reads null as no report, else a list of percentage, phase, detail, rate and time left in that
// order.
std::optional<ProgressReport> report_from_json(const nlohmann::json& j) {
  if (j.is_null()) {
    return std::nullopt;
  }
  ProgressReport r;
  // The JSON spelling decides the alternative of pct: 50 is the whole number of a destination
  // line, 50.0 a Fractional. Reading both as double would make correct reports compare unequal.
  if (j[0].is_number_integer()) {
    r.pct = j[0].get<long long>();
  } else {
    r.pct = Fractional{j[0].get<double>()};
  }
  r.phase = j[1];
  r.detail = j[2];
  r.speed = j[3];
  r.eta = j[4];
  return r;
}

struct TranscriptCase {
  const char* ytdlp; // the version that printed it, the folder of its transcripts
  const char* name;
  std::string phase;
  // What the recording must show, so that a re-recording cannot quietly lose a kind of line.
  std::vector<std::string> must_contain;
  // The count after the last line, one for each destination line of the run. It is 0 for a file
  // that was already downloaded, and then the test does not ask for a number of reports.
  int final_idx;
};

void PrintTo(const TranscriptCase& c, std::ostream* os) {
  *os << c.ytdlp << "/" << c.name;
}

class Transcript : public testing::TestWithParam<TranscriptCase> {};

// The expected reports were written by expect.py, the same rules in Python's own regular
// expressions, when the transcript was recorded.
TEST_P(Transcript, YieldsTheRecordedReportsLineByLine) {
  const TranscriptCase& c = GetParam();
  const std::string base =
      std::string(TOLVANE_FIXTURES_DIR) + "/transcripts/" + c.ytdlp + "/" + c.name;
  const std::vector<std::string> lines = read_lines(base + ".txt");
  const std::vector<std::string> expected = read_lines(base + ".expected");
  ASSERT_FALSE(lines.empty());
  // Line i of one file answers line i of the other. The loop indexes expected by i, so a
  // difference in length has to stop the test here.
  ASSERT_EQ(lines.size(), expected.size());

  std::string joined;
  // Carried from line to line, so a miscounted destination also shifts the bands of the
  // percentages after it.
  int idx = 0;
  int reports = 0;
  int silent = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    joined += lines[i] + "\n";
    const nlohmann::json want = nlohmann::json::parse(expected[i]);
    const std::optional<ProgressReport> got = interpret_line(lines[i], c.phase, idx);
    EXPECT_EQ(got, report_from_json(want[1])) << "line " << i + 1 << ": " << lines[i];
    EXPECT_EQ(idx, want[0].get<int>()) << "line " << i + 1 << ": " << lines[i];
    (got ? reports : silent) += 1;
  }
  EXPECT_EQ(idx, c.final_idx);
  EXPECT_GT(silent, 0);
  for (const std::string& text : c.must_contain) {
    EXPECT_NE(joined.find(text), std::string::npos) << text;
  }
  // In a video run the two destination lines and the merger make three reports by themselves; more
  // than three shows that percentage lines were read too.
  if (c.final_idx > 0) {
    EXPECT_GT(reports, 3);
  }
}

// Every yt-dlp version keeps its recordings: the rules must read what older installations print
// as well as what the current one does.
const TranscriptCase transcripts[] = {
    {"2023.03.04",
     "video",
     video,
     {"(frag 3/", " of ~ ", "[download] Destination: ", "[Merger]", "MiB/s", "KiB/s",
      "Deleting original file"},
     2},
    {"2023.03.04", "video_again", video, {"has already been downloaded"}, 0},
    {"2023.03.04",
     "audio",
     audio,
     {"(frag 3/", " of ~ ", "[FixupM4a]", "[ExtractAudio] Destination: "},
     1},
    {"2023.03.04",
     "audio_plain",
     audio,
     {"Unknown B/s", "ETA Unknown", "[ExtractAudio] Destination: "},
     1},
    // 2025.04.30 prints a rate of 0.00B/s and ETA Unknown for most fragments of a DASH stream,
    // and checks the sound file for duplicate MOOV atoms.
    {"2025.04.30",
     "video",
     video,
     {"(frag 3/", " of ~ ", "[download] Destination: ", "[Merger]", "0.00B/s", "ETA Unknown",
      "KiB/s", "Deleting original file"},
     2},
    {"2025.04.30", "video_again", video, {"has already been downloaded"}, 0},
    {"2025.04.30",
     "audio",
     audio,
     {"(frag 3/", " of ~ ", "0.00B/s", "ETA Unknown", "[FixupM4a]", "[FixupDuplicateMoov]",
      "[ExtractAudio] Destination: "},
     1},
    {"2025.04.30",
     "audio_plain",
     audio,
     {"Unknown B/s", "ETA Unknown", "[ExtractAudio] Destination: "},
     1},
};

INSTANTIATE_TEST_SUITE_P(Recorded, Transcript, testing::ValuesIn(transcripts),
                         [](const auto& info) {
                           std::string name =
                               std::string("v") + info.param.ytdlp + "_" + info.param.name;
                           // GoogleTest does not accept dots in test names, so 2023.03.04 and
                           // video become v2023_03_04_video. The version has to be in the name
                           // because video and audio occur under both versions and names must be
                           // unique.
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

} // namespace
} // namespace download::ytdlp
} // namespace tolvane
