// Which file a download produced: yt-dlp's own account of it in its output, else the newest entry
// of the folder that is not one of yt-dlp's temporaries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::download::ytdlp {

// Follows yt-dlp's account of the file it produced: a post-processor's or the "already
// downloaded" notice's path, else the last download destination. Lines are read by the markers
// and the case rule of markers.h, each from its start.
class FinishedFile {
public:
  void observe(std::string_view line);
  // The paths yt-dlp named, the final one first.
  std::vector<std::string> candidates() const;

private:
  void observe_extract_audio(std::string_view rest);
  void observe_download(std::string_view rest);

  std::optional<std::string> final_;
  std::optional<std::string> destination_;
};

// yt-dlp's partial and intermediate files: .part, .ytdl, fragments, .temp and single streams of
// a merge (T.f137.mp4).
bool is_ytdlp_temporary(std::string_view name);

// The newest entry of the folder whose name does not begin with "." and that is not a yt-dlp
// temporary; newest modification time first, ties in listing order. A folder that cannot be read
// has none. Throws std::runtime_error when an entry's time cannot be read (it vanished).
std::optional<std::string> newest_entry(const std::string& folder);

} // namespace tolvane::download::ytdlp
