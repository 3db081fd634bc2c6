// The format a video download chose, as it prints it before it downloads (format_template in
// download/commands.h), and what the finished row says of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::download::ytdlp {

struct SavedFormat {
  std::string height; // as yt-dlp wrote it: a number, or NA
  std::string vcodec; // yt-dlp's codec string: "avc1.640032", "hev1.1.6.L120.90", NA, none
  std::string dynamic_range = {}; // SDR, HDR10, HDR10+, HDR12, HLG, DV, or NA
  bool operator==(const SavedFormat&) const = default;
};

// The format's fields from a line of the download's own output after format_line_prefix;
// nothing for any other line.
std::optional<SavedFormat> format_line(std::string_view line);

// The codec's everyday name from the codec string's first part: AVC, HEVC, AV1 or VP9 (Dolby
// Vision's dvh1 / dvhe is HEVC underneath); "" for any other (or none).
std::string codec_name(std::string_view vcodec);

// The height as the 画质 choices name it: 4K, 8K, else the number and P ("1080P"); "" when the
// height is not a number.
std::string quality_name(std::string_view height);

// The dynamic range as the HDR choice names it: 杜比视界 for Dolby Vision, HDR for the HDR
// kinds; "" for SDR or unknown.
std::string range_name(std::string_view dynamic_range);

// What the finished row says was saved: "1080P · HEVC", "4K · HEVC · 杜比视界", the parts that
// are known, or "".
std::string format_note(const SavedFormat& format);

} // namespace tolvane::download::ytdlp
