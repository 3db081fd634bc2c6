// How a user of this platform installs or updates yt-dlp and ffmpeg, as the health line and the
// failure explanations advise: Debian's apt and pipx (install_advice_posix.cpp), winget and pip
// (install_advice_win32.cpp). Never the other platform's tools.
#pragma once

#include <string_view>

namespace tolvane::download {

struct InstallAdvice {
  std::string_view install_ytdlp;             // the health line: yt-dlp is missing or broken
  std::string_view upgrade_ytdlp;             // the health line: yt-dlp is too old
  std::string_view install_ffmpeg;            // the health line: ffmpeg is missing
  std::string_view update_ytdlp_then_retry;   // a failure: the site changed
  std::string_view install_ffmpeg_then_retry; // a failure: no ffmpeg
  std::string_view install_ytdlp_then_retry;  // a failure: yt-dlp does not start
};

const InstallAdvice& install_advice();

} // namespace tolvane::download
