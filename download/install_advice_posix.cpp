#include "download/install_advice.h"

namespace tolvane::download {

const InstallAdvice& install_advice() {
  static constexpr InstallAdvice advice{
      "sudo apt install yt-dlp（Debian 12 用 sudo apt install -t bookworm-backports yt-dlp），"
      "或 pipx install yt-dlp 后以 cmake -DTOLVANE_YTDLP=$HOME/.local/bin/yt-dlp 重新构建",
      "sudo apt install -t bookworm-backports yt-dlp（Debian 12），或 pipx upgrade yt-dlp；"
      "换用其他 yt-dlp 时以 cmake -DTOLVANE_YTDLP=… 指向它",
      "sudo apt install ffmpeg",
      "更新 yt-dlp（sudo apt install -t bookworm-backports yt-dlp，或 pipx upgrade yt-dlp）后重试",
      "安装 ffmpeg（sudo apt install ffmpeg）后重试",
      "安装 yt-dlp（sudo apt install yt-dlp，或 pipx install yt-dlp），或用 -DTOLVANE_YTDLP=… "
      "指向它后重新构建",
  };
  return advice;
}

} // namespace tolvane::download
