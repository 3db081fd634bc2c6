// The two yt-dlp command lines of one download: the probe for title, duration and resolution, and
// the download itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane::download {

// The probe's answer is read by ytdlp::parse_probe_output (download/ytdlp/probe_answer.h).
inline constexpr std::string_view probe_template = "%(title)s|%(duration)s|%(resolution)s";
inline constexpr std::string_view output_name_template = "%(title)s.%(ext)s";

std::vector<std::string> probe_command(const std::string& ytdlp, const std::string& address);
std::vector<std::string> download_command(const std::string& ytdlp, const std::string& output,
                                          const std::string& address, bool audio);

// The folder joined to the file-name template by folder_with_separator.
std::string output_argument(std::string_view folder);

// The folder with the system's separator at its end, none added when it already ends with one
// (or, on Windows, is a bare drive such as D:). One implementation per platform.
std::string folder_with_separator(std::string_view folder);

} // namespace tolvane::download
