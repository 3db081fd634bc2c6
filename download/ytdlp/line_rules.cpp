// The rules that read yt-dlp's "--newline --progress" output one line at a time.
//
// The patterns are matched by hand rather than with a regular-expression engine. Each is a
// literal followed by runs of single character classes ("[download]" white-space+ digits+
// ("." digits+)? "%"; "at" white-space+ [digits.]+ white-space* "KiB/s"|"MiB/s"; "ETA"
// white-space+ [digits:]+), and no part can begin with a character of the run before it. So
// trying each occurrence of the literal once, greedily and without backtracking, finds the same
// first match a backtracking engine would. That keeps every line linear in its length (a 1 MiB
// line cannot stall the worker), lets \s be exactly our white-space set and \d every Unicode
// decimal digit with no UTF-16 copy per line, and lets a line without "[" leave after one memchr.
#include "download/ytdlp/line_rules.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "download/ytdlp/markers.h"
#include "text/unicode.h"

namespace tolvane::download::ytdlp {

namespace {

using namespace std::string_view_literals;

// --- character classes over UTF-8, by byte position ----------------------------------------------

// A class is a predicate on code points. The text is nearly all ASCII, so ASCII bytes are tested
// in place and only other characters are decoded.
template <typename Class>
std::size_t skip_run(std::string_view s, std::size_t pos, Class in_class) {
  while (pos < s.size()) {
    const auto byte = static_cast<unsigned char>(s[pos]);
    if (byte < 0x80) {
      if (!in_class(byte)) {
        break;
      }
      ++pos;
      continue;
    }
    std::size_t next = pos;
    if (!in_class(text::next_code_point(s, next))) {
      break;
    }
    pos = next;
  }
  return pos;
}

bool is_white(char32_t c) {
  return text::is_white_space(c);
}
bool is_digit(char32_t c) {
  return text::is_decimal_digit(c);
}
bool is_digit_or_dot(char32_t c) {
  return c == '.' || is_digit(c);
}
bool is_digit_or_colon(char32_t c) {
  return c == ':' || is_digit(c);
}

// --- the markers, by the case rule of markers.h --------------------------------------------------

static_assert(download_tag.front() == '[' && merger_tag.front() == '[' &&
              extract_audio_tag.front() == '[' && video_convertor_tag.front() == '[');

struct Markers {
  bool destination = false;
  bool merger = false;
  bool extract_audio = false;
  bool video_convertor = false;
};

// Every marker begins with "[", so one pass over the brackets finds all four.
Markers find_markers(std::string_view s) {
  Markers found;
  for (std::size_t pos = s.find('['); pos != std::string_view::npos; pos = s.find('[', pos + 1)) {
    found.destination = found.destination || phrase_at(s, pos, {download_tag, destination_phrase});
    found.merger = found.merger || marker_at(s, pos, merger_tag);
    found.extract_audio = found.extract_audio || marker_at(s, pos, extract_audio_tag);
    found.video_convertor = found.video_convertor || marker_at(s, pos, video_convertor_tag);
  }
  return found;
}

// --- the three patterns, on the line as written --------------------------------------------------

// A progress line is known by its number: "[download]" here is part of the pattern, as written.

// The number of the first match of \[download\]\s+(\d+(?:\.\d+)?)%, or nothing.
std::optional<std::string_view> find_percentage(std::string_view s) {
  for (std::size_t at = s.find(download_tag); at != std::string_view::npos;
       at = s.find(download_tag, at + 1)) {
    const std::size_t after_literal = at + download_tag.size();
    const std::size_t begin = skip_run(s, after_literal, is_white);
    if (begin == after_literal) {
      continue;
    }
    std::size_t end = skip_run(s, begin, is_digit);
    if (end == begin) {
      continue;
    }
    if (end < s.size() && s[end] == '.') {
      const std::size_t fraction_end = skip_run(s, end + 1, is_digit);
      if (fraction_end == end + 1) {
        continue; // "12.%": the "%" would have to stand where the "." is
      }
      end = fraction_end;
    }
    if (end < s.size() && s[end] == '%') {
      return s.substr(begin, end - begin);
    }
  }
  return std::nullopt;
}

// The first group of at\s+([\d.]+\s*[KM]iB/s), or "".
std::string_view find_speed(std::string_view s) {
  for (std::size_t at = s.find("at"sv); at != std::string_view::npos; at = s.find("at"sv, at + 1)) {
    const std::size_t begin = skip_run(s, at + 2, is_white);
    if (begin == at + 2) {
      continue;
    }
    const std::size_t number_end = skip_run(s, begin, is_digit_or_dot);
    if (number_end == begin) {
      continue;
    }
    const std::size_t unit = skip_run(s, number_end, is_white);
    const std::string_view rest = s.substr(unit);
    if (rest.starts_with("KiB/s"sv) || rest.starts_with("MiB/s"sv)) {
      return s.substr(begin, unit + 5 - begin);
    }
  }
  return {};
}

// The first group of ETA\s+([\d:]+), or "".
std::string_view find_time_left(std::string_view s) {
  for (std::size_t at = s.find("ETA"sv); at != std::string_view::npos;
       at = s.find("ETA"sv, at + 1)) {
    const std::size_t begin = skip_run(s, at + 3, is_white);
    if (begin == at + 3) {
      continue;
    }
    const std::size_t end = skip_run(s, begin, is_digit_or_colon);
    if (end > begin) {
      return s.substr(begin, end - begin);
    }
  }
  return {};
}

// --- numbers -------------------------------------------------------------------------------------

// The matched number as a double, digits of any script read by their value. Nothing when it is
// too large for a double. A fraction too small for one (0.000…1 with hundreds of zeros) reads
// as 0, the double nearest to it; a subnormal instead would not change the overall value, which
// adds at least 5.
std::optional<double> parse_number(std::string_view number) {
  std::string ascii;
  std::string_view digits = number;
  const bool all_ascii =
      std::all_of(number.begin(), number.end(), [](char c) { return (c & 0x80) == 0; });
  if (!all_ascii) {
    ascii.reserve(number.size());
    for (std::size_t pos = 0; pos < number.size();) {
      const char32_t c = text::next_code_point(number, pos);
      ascii.push_back(c == '.' ? '.' : static_cast<char>('0' + text::decimal_digit_value(c)));
    }
    digits = ascii;
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  (void)ptr;
  if (ec == std::errc()) {
    return value;
  }
  const std::string_view whole = digits.substr(0, digits.find('.'));
  if (whole.find_first_not_of('0') != std::string_view::npos) {
    return std::nullopt; // overflow
  }
  return 0.0; // underflow
}

void append_whole(std::string& out, double whole_value) {
  // Fixed notation with no decimals writes the double's exact integer value, however large
  // (DBL_MAX has 309 digits).
  std::array<char, 320> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), whole_value,
                                    std::chars_format::fixed, 0);
  out.append(buffer.data(), result.ptr);
}

void append_int(std::string& out, int value) {
  std::array<char, 16> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

// --- the bands -----------------------------------------------------------------------------------

double overall_value(double p, int stream_idx) {
  if (stream_idx == 2) {
    return 50 + p * 0.45;
  }
  if (stream_idx >= 3) {
    return 5 + p * 0.9;
  }
  return 5 + p * 0.45;
}

std::string stream_label(int stream_idx) {
  if (stream_idx == 1) {
    return "视频流";
  }
  if (stream_idx == 2) {
    return "音频流";
  }
  std::string label = "流";
  append_int(label, stream_idx);
  return label;
}

// --- the rules -----------------------------------------------------------------------------------

ProgressReport destination_report(std::string_view line, std::string_view phase, int& stream_idx) {
  if (stream_idx < INT_MAX) { // a count, so saturate rather than wrap
    ++stream_idx;
  }
  std::string_view file = line;
  if (const std::size_t at = line.find(destination_key); at != std::string_view::npos) {
    file = text::trim(line.substr(at + destination_key.size()));
  }
  std::string headline(phase);
  headline += "…";
  std::string detail = "正在下载";
  detail += stream_label(stream_idx);
  detail += ": ";
  detail += text::base_name(file);
  return {stream_idx == 1 ? 5LL : 50LL, std::move(headline), std::move(detail), "", ""};
}

// A number too large for a double (hundreds of digits) gives no report: its overall value
// would be infinite, which neither rounds to a whole percentage nor can be written as a number
// for the page. The line still counts as a percentage line, so the later rules are not tried.
std::optional<ProgressReport> percentage_report(std::string_view line, std::string_view number,
                                                std::string_view phase, int stream_idx) {
  const std::optional<double> p = parse_number(number);
  if (!p) {
    return std::nullopt;
  }
  const double overall = overall_value(*p, stream_idx);
  // Nearest whole number, exact halves to the even neighbour (the default rounding mode).
  const double shown = std::nearbyint(overall);
  std::string headline(phase);
  headline += "… ";
  append_whole(headline, shown);
  headline += '%';
  std::string detail = "整体进度 ";
  append_whole(detail, shown);
  detail += '%';
  return ProgressReport{Fractional{overall}, std::move(headline), std::move(detail),
                        std::string(find_speed(line)), std::string(find_time_left(line))};
}

ProgressReport step_report(const char* headline, const char* detail) {
  return {96LL, headline, detail, "", ""};
}

} // namespace

std::optional<ProgressReport> interpret_line(std::string_view raw_line, std::string_view phase,
                                             int& stream_idx) {
  // Every rule needs a "[": most lines leave here.
  if (raw_line.find('[') == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view line = text::trim(raw_line);
  const Markers markers = find_markers(line);
  if (markers.destination) {
    return destination_report(line, phase, stream_idx);
  }
  if (const auto number = find_percentage(line)) {
    return percentage_report(line, *number, phase, stream_idx);
  }
  if (markers.merger) {
    return step_report("🔗 合并音视频…", "调用 ffmpeg 合并视频流与音频流");
  }
  if (markers.extract_audio) {
    return step_report("🎵 提取音频…", "调用 ffmpeg 转换为 MP3");
  }
  if (markers.video_convertor) {
    return step_report("🔄 转换格式…", "调用 ffmpeg 处理视频");
  }
  return std::nullopt;
}

} // namespace tolvane::download::ytdlp
