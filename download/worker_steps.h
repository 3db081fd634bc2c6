// The pieces of one download that need no child process: the command lines, reading the probe's
// answer, the texts of the reports, and finding the finished file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/process.h"

namespace tolvane::download {

inline constexpr std::string_view probe_template = "%(title)s|%(duration)s|%(resolution)s";
inline constexpr std::string_view output_name_template = "%(title)s.%(ext)s";
inline constexpr std::string_view video_phase = "⬇ 下载视频";
inline constexpr std::string_view audio_phase = "🎵 下载音频";

std::vector<std::string> probe_command(const std::string& ytdlp, const std::string& address);
std::vector<std::string> download_command(const std::string& ytdlp, const std::string& output,
                                          const std::string& address, bool audio);

// The folder joined to the file-name template with the system's separator, none added when the
// folder already ends with one (or, on Windows, is a bare drive such as D:).
std::string output_argument(std::string_view folder);

struct ProbeFields {
  std::string title;
  std::string duration;
  std::string resolution;
  bool operator==(const ProbeFields&) const = default;
};

// The probe's standard output trimmed and split at every "|", across line breaks too.
ProbeFields parse_probe_output(std::string_view out);

// What a failed probe shows: the end of its error text (standard error, or standard output when
// that is empty), line breaks as spaces.
std::string probe_failure_detail(const CapturedRun& probe);

// Bytes in units of 1048576 with one decimal, exact halves to the even neighbour, then " MB".
std::string size_text(std::uintmax_t bytes);

// The local wall-clock time now, "%H:%M:%S".
std::string local_time_text();

// Follows yt-dlp's own account of the file it produced: a post-processor's or the "already
// downloaded" notice's path, else the last download destination.
class FinishedFile {
public:
  void observe(std::string_view line);
  // The paths yt-dlp named, the final one first.
  std::vector<std::string> candidates() const;

private:
  std::optional<std::string> final_;
  std::optional<std::string> destination_;
};

// The last lines that no line rule used, for the message of a failed download.
class ErrorLines {
public:
  static constexpr std::size_t kept_lines = 16;
  void keep(std::string_view line);
  // The last line starting with "ERROR:", else the last line kept, else "".
  std::string last_error() const;

private:
  std::deque<std::string> lines_;
};

// yt-dlp's partial and intermediate files: .part, .ytdl, fragments, .temp and single streams of
// a merge (T.f137.mp4).
bool is_ytdlp_temporary(std::string_view name);

// The newest entry of the folder whose name does not begin with "." and that is not a yt-dlp
// temporary; newest modification time first, ties in listing order. A folder that cannot be read
// has none. Throws std::runtime_error when an entry's time cannot be read (it vanished).
std::optional<std::string> newest_entry(const std::string& folder);

} // namespace tolvane::download
