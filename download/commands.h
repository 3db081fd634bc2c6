// The two yt-dlp command lines of one download: the probe for title, duration and resolution, and
// the download itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace tolvane::download {

// The probe's answer is read by ytdlp::parse_probe_output (download/ytdlp/probe_answer.h).
inline constexpr std::string_view probe_template = "%(title)s|%(duration)s|%(resolution)s";
inline constexpr std::string_view output_name_template = "%(title)s.%(ext)s";

// Both carry the user's cookie source (--cookies-from-browser NAME or --cookies FILE) before the
// address; the video download's format string carries the height limit.
std::vector<std::string> probe_command(const std::string& ytdlp, const std::string& address,
                                       const DownloadChoices& choices = {});
std::vector<std::string> download_command(const std::string& ytdlp, const std::string& output,
                                          const std::string& address, bool audio,
                                          const DownloadChoices& choices = {});

// The video format string: H.264 video with M4A sound, then any MP4 video with M4A sound, then any
// video with any sound, then the best single file. With a height limit every alternative gets
// [height<=N], so each falls back to the best at or below the limit; 0 means no limit.
std::string video_format(int max_height);

// The cookie arguments of the choices: none, ["--cookies-from-browser", NAME] or
// ["--cookies", FILE].
std::vector<std::string> cookie_arguments(const DownloadChoices& choices);

// The folder joined to the file-name template by folder_with_separator.
std::string output_argument(std::string_view folder);

// The folder with the system's separator at its end, none added when it already ends with one
// (or, on Windows, is a bare drive such as D:). One implementation per platform.
std::string folder_with_separator(std::string_view folder);

} // namespace tolvane::download
