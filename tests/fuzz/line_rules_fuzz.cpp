// ytdlp::interpret_line against the rules read a second way: ICU regular expressions (with
// the program's white-space set as \s and ICU's Unicode \d), full Unicode lower-casing for the
// markers, and the bands computed afresh. The input is a run of lines that share one stream_idx.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/script_call.h"
#include "download/ytdlp/line_rules.h"
#include "fuzz_support.h"

namespace {

using namespace tolvane::fuzz;
using tolvane::Fractional;
using tolvane::ProgressReport;

// The brackets are part of the literal, so a quantifier written after WS applies to the whole
// class. The set has to stay the same as is_white, or trimming and matching would disagree about
// where a line's words end.
#define WS                                                                                         \
  "[\\t-\\r\\x{1C}-\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"   \
  "\\x{205F}\\x{3000}]"

// Works on code points because a white-space character such as U+3000 takes several bytes in
// UTF-8. Text that is all white space gives an empty string: begin reaches the end and the second
// loop does not run.
std::string trimmed(std::string_view line) {
  std::u32string s = to_code_points(line);
  std::size_t begin = 0;
  while (begin < s.size() && is_white(s[begin])) {
    ++begin;
  }
  std::size_t end = s.size();
  while (end > begin && is_white(s[end - 1])) {
    --end;
  }
  return to_utf8(std::u32string_view(s).substr(begin, end - begin));
}

// Either slash ends a folder, whichever comes last, and a path ending in one gives an empty name.
// A drive prefix matters only without a slash: "C:clip.mp4" gives "clip.mp4".
std::string base_name(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos) {
    return std::string(path.substr(sep + 1));
  }
  const bool drive = path.size() >= 2 && path[1] == ':' &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return std::string(drive ? path.substr(2) : path);
}

std::string label(int idx) {
  if (idx == 1) {
    return "视频流";
  }
  if (idx == 2) {
    return "音频流";
  }
  return "流" + std::to_string(idx);
}

// The digits of any script by their value, then read as a double.
double number_value(std::string_view number) {
  // Expects only what the percentage pattern captures, decimal digits and a point, since
  // u_charDigitValue gives -1 for anything else. Full-width "１２.5" becomes "12.5"; a number too
  // large for a double comes back as infinity.
  std::string ascii;
  for (const char32_t c : to_code_points(number)) {
    ascii.push_back(c == U'.' ? '.'
                              : static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
  }
  return std::strtod(ascii.c_str(), nullptr);
}

// Nearest whole number, exact halves to the even one.
double round_half_even(double x) {
  // 2.5 has an even floor and stays 2, while 3.5 has the odd floor 3 and becomes 4.
  const double below = std::floor(x);
  const double rest = x - below;
  if (rest > 0.5 || (rest == 0.5 && std::fmod(below, 2.0) != 0.0)) {
    return below + 1;
  }
  return below;
}

std::string whole_text(double whole) {
  // Fixed notation without decimals prints the double's exact whole value (the fuzz process runs
  // in the C locale).
  char buffer[400];
  // The largest double has 309 digits before the point, so the buffer holds any finite value.
  const int n = std::snprintf(buffer, sizeof buffer, "%.0f", whole);
  return std::string(buffer, static_cast<std::size_t>(n));
}

// The first rule that applies wins, so a line with both a percentage and a merger marker is
// reported as progress. idx is the caller's count of streams, raised by a destination line alone
// and kept for the lines after it.
std::optional<ProgressReport> expected_report(std::string_view raw, const std::string& phase,
                                              int& idx) {
  static Regex percentage("\\[download\\]" WS "+(\\d+(?:\\.\\d+)?)%");
  static Regex speed("at" WS "+([\\d.]+" WS "*[KM]iB/s)");
  static Regex time_left("ETA" WS "+([\\d:]+)");
  const std::string line = trimmed(raw);
  const std::string lowered = lower(line);
  if (lowered.find("[download] destination") != std::string::npos) {
    ++idx;
    // The marker was found in lower-cased text, but the name is cut at "Destination:" in this
    // exact spelling. With any other casing the whole line goes to base_name. The 12 is the length
    // of that word with its colon.
    std::string file = line;
    if (const auto at = line.find("Destination:"); at != std::string::npos) {
      file = trimmed(std::string_view(line).substr(at + 12));
    }
    return ProgressReport{idx == 1 ? 5LL : 50LL, phase + "…",
                          "正在下载" + label(idx) + ": " + base_name(file), "", ""};
  }
  const std::u16string utf16 = to_utf16(line);
  if (const auto m = percentage.find(utf16); !m.empty()) {
    const double p = number_value(m[1]);
    // Only p needs the test: the factors below are less than 1, so a finite p gives a finite
    // overall value.
    if (std::isinf(p)) {
      return std::nullopt; // no finite overall value to show
    }
    // At p = 40 the second stream gives 50 + 18 = 68, a third or later one 5 + 36 = 41, and stream
    // 0 or 1 gives 5 + 18 = 23.
    const double overall = idx == 2 ? 50 + p * 0.45 : idx >= 3 ? 5 + p * 0.9 : 5 + p * 0.45;
    const std::string shown = whole_text(round_half_even(overall));
    const auto s = speed.find(utf16);
    const auto t = time_left.find(utf16);
    return ProgressReport{Fractional{overall}, phase + "… " + shown + "%",
                          "整体进度 " + shown + "%", s.empty() ? "" : s[1], t.empty() ? "" : t[1]};
  }
  if (lowered.find("[merger]") != std::string::npos) {
    return ProgressReport{96LL, "🔗 合并音视频…", "调用 ffmpeg 合并视频流与音频流", "", ""};
  }
  if (lowered.find("[extractaudio]") != std::string::npos) {
    return ProgressReport{96LL, "🎵 提取音频…", "调用 ffmpeg 转换为 MP3", "", ""};
  }
  if (lowered.find("[videoconvertor]") != std::string::npos) {
    return ProgressReport{96LL, "🔄 转换格式…", "调用 ffmpeg 处理视频", "", ""};
  }
  return std::nullopt;
}

std::string describe(const std::optional<ProgressReport>& r) {
  if (!r) {
    return "no report";
  }
  std::string pct;
  if (const auto* whole = std::get_if<long long>(&r->pct)) {
    pct = std::to_string(*whole);
  } else {
    tolvane::bridge::write_fractional(pct, std::get<Fractional>(r->pct).value);
  }
  return pct + " | " + r->phase + " | " + r->detail + " | " + r->speed + " | " + r->eta;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::string phase = (data[0] & 1) ? "🎵 下载音频" : "⬇ 下载视频";
  // Bits 1 and 2 of the first byte choose a starting index from 0 to 3, so percentages are also
  // tried before any destination line. A first byte of 5 means the audio phase and index 2.
  int got_idx = (data[0] >> 1) & 3;
  int want_idx = got_idx;
  // Lines as the decoder hands them over: well-formed text without the line break.
  const std::string text =
      valid_utf8(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  std::string_view rest = text;
  // Text after the last line break is a line too, even when empty, so each input tests at least
  // one line.
  while (true) {
    const auto lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    const auto got = tolvane::download::ytdlp::interpret_line(line, phase, got_idx);
    const auto want = expected_report(line, phase, want_idx);
    // Compared here rather than through check, whose message would be built for every line,
    // matching or not.
    if (got != want) {
      fail("wrong report",
           std::string(line) + "\n  got:  " + describe(got) + "\n  want: " + describe(want));
    }
    // Compared after each line because the index carries over: a slip here would otherwise show up
    // only in a later report.
    check(got_idx == want_idx, "wrong stream_idx", line);
    if (lf == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(lf + 1);
  }
  return 0;
}
