// The danmaku's XML, once saved beside the video, turned into the ASS file players load with it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "danmaku/ass.h"

namespace tolvane::download {

// The size a resolution as yt-dlp writes it ("1920x1080") gives the subtitles; 1920x1080 when
// it says none ("NA", "audio only"). Only the shape matters to a player, which scales the file's
// picture to the video's.
danmaku::VideoSize subtitles_size(std::string_view resolution);

// The finished video's own picture size, "WxH", as ffprobe (found on the search path, where
// ffmpeg is) reads it from the file; "" when there is no ffprobe or it cannot tell. The probe's
// resolution is only the best format's, and none at all for one part of several.
std::string measured_resolution(const std::string& video_path, std::chrono::milliseconds limit);

// T.danmaku.xml gives T.danmaku.ass: a player takes it for a subtitle track of T.mp4 ("danmaku"
// its language, as yt-dlp names the XML), and it leaves a T.ass of the user's own alone.
std::string subtitles_path(std::string_view xml_path);

struct DanmakuSubtitles {
  bool written = false;
  std::string path;   // the ASS file, when written
  std::string reason; // why not, when not
  std::size_t comments = 0;
};

// Writes the ASS beside the XML, with the choices' keyword filter and screen area, and then
// removes the XML, which the user did not ask for. When the XML cannot be read or converted, or
// the ASS cannot be written, the XML stays where it is. Never throws.
DanmakuSubtitles write_danmaku_subtitles(const std::string& xml_path, std::string_view resolution,
                                         const DownloadChoices& choices);

} // namespace tolvane::download
