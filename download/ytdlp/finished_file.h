// Which file a download produced: yt-dlp's own account of it in its output, else an entry that
// appeared in the folder while it ran and is named after the video's title. Never a file the
// folder held before.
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
  // Whether the line was one of yt-dlp's accounts of this download's files (the journal keeps
  // those).
  bool observe(std::string_view line);
  // The paths yt-dlp named, the final one first.
  std::vector<std::string> candidates() const;
  // The path a merge or conversion writes (or the file found already there), when yt-dlp named
  // one.
  const std::optional<std::string>& final_path() const { return final_; }
  // The final path once the file under it is whole: a merge writes a temporary and takes the
  // name when it succeeds, but a conversion (sound extracted, a video converted) writes under the
  // final name from its first byte, so it is whole only when yt-dlp deletes the conversion's
  // source.
  std::optional<std::string> whole_final_path() const;
  // yt-dlp found the file already there and downloaded nothing.
  bool already_downloaded() const { return already_downloaded_; }
  // The streams of a merge were downloaded but never merged (yt-dlp only warns when ffmpeg is
  // missing): what it leaves is one stream per file, no video.
  bool streams_unmerged() const;
  // yt-dlp's warning that it would not merge, or "".
  const std::string& merge_warning() const { return merge_warning_; }
  // The name (a folder entry's name, without its folder) is one of the partial or intermediate
  // files this download's announced names imply: a destination's .part, .part-FragN and .ytdl
  // files, a destination that is one stream of a merge (T.f137.mp4), the .temp file a merge,
  // conversion or fix-up writes before it takes the final name, and while a conversion runs both
  // its half-written result and its source. A file of the same folder that this download did not
  // name is never one of them.
  bool is_partial(std::string_view name) const;

private:
  void observe_extract_audio(std::string_view rest);
  bool observe_download(std::string_view rest);
  void set_final(std::string_view path);
  void start_conversion(std::string_view path);

  std::optional<std::string> final_;
  std::optional<std::string> destination_;
  std::vector<std::string> destination_names_;
  std::vector<std::string> final_names_;
  std::string merge_warning_;
  bool already_downloaded_ = false;
  // A conversion named its result and yt-dlp has not yet deleted its source.
  bool converting_ = false;
};

// The path in a line the download printed once its file was in its final place (moved_line_prefix
// and moved_template, download/commands.h); nothing for any other line, nor for a path that is no
// valid text (yt-dlp writes bytes of a name it cannot decode as lone surrogates).
std::optional<std::string> moved_line(std::string_view line);

// yt-dlp prints a name with what is not UTF-8 left out (its output drops what it cannot encode),
// so a path inside a folder whose name is not UTF-8 comes back without the folder's odd bytes:
// the line with each such path's folder put back as it is on disk. A line is left as it is when
// the folder's name is UTF-8.
std::string with_folder_bytes(std::string_view line, const std::string& folder);

// yt-dlp's partial and intermediate files: .part, .ytdl, fragments, .temp and single streams of
// a merge (T.f137.mp4).
bool is_ytdlp_temporary(std::string_view name);

// What yt-dlp's failure table is told when the streams were left unmerged and it gave no words
// of its own.
inline constexpr std::string_view unmerged_reason =
    "ffmpeg is not installed: the video and sound streams were not merged";

// The names of the folder's entries now (sorted), to tell later which entries are new. A folder
// that cannot be read has none.
std::vector<std::string> entry_names(const std::string& folder);

// Whether an entry's name is the title as yt-dlp puts it in a name (its output template begins
// with the title): the characters it replaces in names, and any punctuation or space, are left
// out of the comparison. A title with nothing else in it matches no name.
bool named_after_title(std::string_view name, std::string_view title);

// The newest entry of the folder that is not among before, whose name does not begin with "."
// and that is neither a yt-dlp temporary nor a side file (subtitles, danmaku, cover:
// side_files.h), and is named after the title; newest modification time first, ties in listing
// order. A folder that cannot be read has none. Throws std::runtime_error when an entry's time
// cannot be read (it vanished).
std::optional<std::string> newest_new_entry(const std::string& folder,
                                            const std::vector<std::string>& before,
                                            std::string_view title);

} // namespace tolvane::download::ytdlp
