#include "download/install_advice.h"

namespace tolvane::download {

// winget's own packages of yt-dlp and of the ffmpeg build yt-dlp recommends; pip through the
// Python launcher (py) for those who have Python.
const InstallAdvice& install_advice() {
  static constexpr InstallAdvice advice{
      "winget install yt-dlp.yt-dlp，或 py -m pip install -U yt-dlp；Tolvane 会自动找到它，"
      "或在「yt-dlp 程序」中选择一个",
      "winget upgrade yt-dlp.yt-dlp，或 py -m pip install -U yt-dlp",
      "winget install yt-dlp.FFmpeg",
      "更新 yt-dlp（winget upgrade yt-dlp.yt-dlp，或 py -m pip install -U yt-dlp）后重试",
      "安装 ffmpeg（winget install yt-dlp.FFmpeg）后重试",
      "安装 yt-dlp（winget install yt-dlp.yt-dlp，或 py -m pip install -U yt-dlp），Tolvane "
      "会自动找到它，"
      "然后重试",
  };
  return advice;
}

} // namespace tolvane::download
