// What 更新 says when its updater ends: the updaters' own failures explained, the limit it outran,
// the version it brought.
#include "download/ytdlp_update.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::download {
namespace {

using How = UpdaterEnd::How;

// Table-driven: each row pairs one way the updater can end with the exact text update_failure must
// give, so a change of wording there has to be made here too.
TEST(UpdateOutcome, TheUpdatersOwnWordsAreExplained) {
  struct Case {
    UpdaterEnd end;
    std::string told;
  };
  // The last number of an end is the time limit in seconds: 180 is told as 3 分钟, while 5 stays 5
  // 秒. The success row expects an empty text. Failed exits are told by a phrase in the output; the
  // bare traceback matches none and falls back to its exit code, 2.
  const std::vector<Case> cases{
      {{How::exited, 0, "upgraded package yt-dlp from 2025.04.30 to 2026.12.01\n", 180}, ""},
      {{How::exited, 1,
        "pip._vendor.urllib3.exceptions.NewConnectionError: Failed to establish a new connection",
        180},
       "更新失败：连不上网络，请检查网络后再试"},
      {{How::exited, 1, "socket.gaierror: [Errno -3] Temporary failure in name resolution", 180},
       "更新失败：连不上网络（找不到服务器），请检查网络后再试"},
      {{How::exited, 1, "error: externally-managed-environment\n", 180},
       "更新失败：系统的 Python 不允许 pip 直接安装，请改用 pipx"},
      {{How::exited, 1, "Package is not installed. Expected to find /home/u/.local/...", 180},
       "更新失败：pipx 里没有安装 yt-dlp，请先运行 pipx install yt-dlp"},
      {{How::exited, 1, "ERROR: Unable to write to /opt/yt-dlp; Permission denied", 180},
       "更新失败：没有写入 yt-dlp 所在位置的权限"},
      {{How::exited, 1,
        "ERROR: It looks like you installed yt-dlp with a package manager, pip or setup.py; Use "
        "that to update",
        180},
       "更新失败：这个 yt-dlp 由软件包管理器安装，不能自行更新"},
      {{How::exited, 2, "Traceback (most recent call last):\n", 180}, "更新失败（退出码 2）"},
      {{How::timed_out, 0, "", 180}, "更新超过 3 分钟仍未结束，已停止"},
      {{How::timed_out, 0, "", 5}, "更新超过 5 秒仍未结束，已停止"},
      {{How::not_started, 0, "/usr/bin/pipx: No such file or directory", 180},
       "更新程序无法启动：/usr/bin/pipx: No such file or directory"},
  };
  for (const Case& c : cases) {
    // The output is printed on a mismatch because the loop gives rows no name of their own.
    EXPECT_EQ(update_failure(c.end), c.told) << c.end.output;
  }
}

TEST(UpdateOutcome, TheVersionItBroughtIsNamed) {
  EXPECT_EQ(update_success("2025.04.30", "2026.12.01"), "已更新到 yt-dlp 2026.12.01");
  // Equal versions before and after mean nothing newer was found. An empty second version, as in
  // the next case, means the updater finished but yt-dlp gave no version afterwards.
  EXPECT_EQ(update_success("2026.12.01", "2026.12.01"), "yt-dlp 2026.12.01 已是最新版本");
  EXPECT_EQ(update_success("2025.04.30", ""), "更新已完成，但 yt-dlp 无法运行");
}

} // namespace
} // namespace tolvane::download
