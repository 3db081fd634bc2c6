// What a download saved besides its media: subtitles, danmaku, the cover, beside the file or
// inside it, as yt-dlp tells it; and the row's words for it.
#pragma once

#include <string>
#include <string_view>

#include "config/settings.h"

namespace tolvane::download::ytdlp {

class SideFiles {
public:
  // Lines are read by the markers and the case rule of markers.h, each from its start.
  void observe(std::string_view line);

  bool subtitles_written() const { return subtitles_written_; }
  bool subtitles_embedded() const { return subtitles_embedded_; }
  bool danmaku_written() const { return danmaku_written_; }
  // Where yt-dlp said it writes the danmaku ("" when it did not). yt-dlp only warns when the
  // track cannot be fetched, so the worker looks for the file and drops it when it is not there.
  const std::string& danmaku_path() const { return danmaku_path_; }
  void drop_danmaku() { danmaku_written_ = false; }
  // The danmaku became subtitles (download/danmaku_subtitles.h): the row says so.
  bool danmaku_subtitled() const { return danmaku_subtitled_; }
  void subtitle_danmaku() { danmaku_subtitled_ = true; }
  bool cover_written() const { return cover_written_; }
  bool cover_embedded() const { return cover_embedded_; }

private:
  void observe_subtitle(std::string_view name);

  bool subtitles_written_ = false;
  bool subtitles_embedded_ = false;
  bool danmaku_written_ = false;
  std::string danmaku_path_;
  bool danmaku_subtitled_ = false;
  bool cover_written_ = false;
  bool cover_embedded_ = false;
};

// Which lines belong to the media's own download: a "[download] Destination:" that names a side
// file (a subtitle yt-dlp fetches before the video) and the progress lines after it, up to the
// next destination, do not; they must not move the bar or count as a stream.
class MediaLines {
public:
  bool is_media(std::string_view line);

private:
  bool in_side_file_ = false;
};

// The name (with or without its folder) is one of the files yt-dlp writes beside the media:
// subtitles in any of its formats, the danmaku's XML, a cover image. Never the media itself.
bool is_side_file(std::string_view name);

// What the row says of the choices for this download, or "" when none was made: what was saved
// beside the file ("已保存字幕、封面"), what went into it ("已嵌入字幕"), what the video did
// not have ("没有字幕"), and that sound only takes no subtitles or danmaku.
std::string side_file_note(const DownloadChoices& choices, bool audio, const SideFiles& saved);

} // namespace tolvane::download::ytdlp
