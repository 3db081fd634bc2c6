// How one line of yt-dlp's download output turns into a progress report.
#pragma once

#include <optional>
#include <string_view>

#include "download/records.h"

namespace tolvane::download::ytdlp {

// Applies the line rules to one line (already decoded, without its line break). phase is the
// download's phase text ("⬇ 下载视频" or "🎵 下载音频"). stream_idx counts the destination lines
// seen so far; a destination line advances it. Yields at most one report.
std::optional<ProgressReport> interpret_line(std::string_view line, std::string_view phase,
                                             int& stream_idx);

} // namespace tolvane::download::ytdlp
