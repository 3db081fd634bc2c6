/*
 * Reads one line of a download's output into three raw fields and turns those into the short text
 * a finished row shows. format_line splits the line and keeps each field as it came; format_note
 * asks quality_name, codec_name and range_name for words and joins those that are not empty. No
 * state is kept between calls, and a value without a known name becomes "" rather than an error.
 */
#include "download/ytdlp/saved_format.h"

#include <array>
#include <charconv>
#include <utility>

#include "download/commands.h"

namespace tolvane::download::ytdlp {

std::optional<SavedFormat> format_line(std::string_view line) {
  if (!line.starts_with(format_line_prefix)) {
    return std::nullopt;
  }
  line.remove_prefix(format_line_prefix.size());
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  std::array<std::string, 3> fields;
  // Fields the line lacks stay empty: "1080|avc1" gives "1080", "avc1" and "". Text after a third
  // bar is dropped.
  for (std::string& field : fields) {
    const auto bar = line.find('|');
    field = line.substr(0, bar);
    line.remove_prefix(bar == std::string_view::npos ? line.size() : bar + 1);
  }
  return SavedFormat{fields[0], fields[1], fields[2]};
}

std::string codec_name(std::string_view vcodec) {
  // The codec string's first part: RFC 6381 names (yt-dlp writes them in lower case), or
  // ffmpeg's when yt-dlp took them from it.
  const std::string_view family = vcodec.substr(0, vcodec.find('.'));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> names{{
      {"avc1", "AVC"},
      {"avc3", "AVC"},
      {"h264", "AVC"},
      {"hev1", "HEVC"},
      {"hvc1", "HEVC"},
      {"hevc", "HEVC"},
      {"h265", "HEVC"},
      {"dvh1", "HEVC"},
      {"dvhe", "HEVC"},
      {"av01", "AV1"},
      {"av1", "AV1"},
      {"vp09", "VP9"},
      {"vp9", "VP9"},
  }};
  for (const auto& [prefix, name] : names) {
    if (family == prefix) {
      return std::string(name);
    }
  }
  return "";
}

std::string quality_name(std::string_view height) {
  int n = 0;
  const auto [end, ec] = std::from_chars(height.data(), height.data() + height.size(), n);
  // The whole text must be a number above zero: "1080p", "NA" and a value too large for int all
  // give "".
  if (ec != std::errc() || end != height.data() + height.size() || n <= 0) {
    return "";
  }
  if (n == 4320) {
    return "8K";
  }
  if (n == 2160) {
    return "4K";
  }
  return std::to_string(n) + "P";
}

std::string range_name(std::string_view dynamic_range) {
  if (dynamic_range == "DV") {
    return "杜比视界";
  }
  if (dynamic_range.starts_with("HDR") || dynamic_range == "HLG") {
    return "HDR";
  }
  return "";
}

std::string format_note(const SavedFormat& format) {
  std::string note;
  for (const std::string& part :
       {quality_name(format.height), codec_name(format.vcodec), range_name(format.dynamic_range)}) {
    if (part.empty()) {
      continue;
    }
    // An unknown part leaves no stray separator: "NA", "av01.0.08M.08" and "HDR10" give "AV1 ·
    // HDR".
    if (!note.empty()) {
      note += " · ";
    }
    note += part;
  }
  return note;
}

} // namespace tolvane::download::ytdlp
