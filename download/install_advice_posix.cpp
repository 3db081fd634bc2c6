/*
 * Supplies the Debian wording of the advice as one constant table, built at compile time and
 * shared by every caller.
 */
#include "download/install_advice.h"

namespace tolvane::download {

const InstallAdvice& install_advice() {
  // The initializers are positional and all string_view, so two swapped entries would still
  // compile; keep the order of InstallAdvice's fields.
  static constexpr InstallAdvice advice{
      "sudo apt install pipx && pipx install yt-dlp（Tolvane 会自动找到 ~/.local/bin/yt-dlp），"
      "或在「yt-dlp 程序」中选择一个",
      "更新 yt-dlp：pipx upgrade yt-dlp；Debian 软件包用 sudo apt install --only-upgrade yt-dlp",
      "sudo apt install ffmpeg",
      "更新 yt-dlp（窗口顶部的「更新」，或 pipx upgrade yt-dlp；没有 pipx 时 sudo apt install pipx "
      "&& "
      "pipx install yt-dlp）后重试",
      "安装 ffmpeg（sudo apt install ffmpeg）后重试",
      "安装 yt-dlp（sudo apt install pipx && pipx install yt-dlp），Tolvane 会自动找到它，然后重试",
  };
  return advice;
}

} // namespace tolvane::download
