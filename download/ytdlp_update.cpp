/*
 * Words the end of an updater run for the user. update_failure first sorts by how the run ended,
 * and for a run that exited with an error looks in its output for a known phrase. update_success
 * compares the versions found before and after the run.
 */
#include "download/ytdlp_update.h"

#include <array>
#include <charconv>

namespace tolvane::download {

namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Both views point at string literals, which live as long as the program.
struct Known {
  std::string_view said; // what the updater prints
  std::string_view why;  // what the user is told
};

// The updaters' common failures, most telling first.
constexpr std::array known{
    Known{"Temporary failure in name resolution", "连不上网络（找不到服务器），请检查网络后再试"},
    Known{"Failed to establish a new connection", "连不上网络，请检查网络后再试"},
    Known{"Network is unreachable", "连不上网络，请检查网络后再试"},
    Known{"Connection timed out", "网络连接超时，请稍后再试"},
    Known{"Read timed out", "网络连接超时，请稍后再试"},
    Known{"CERTIFICATE_VERIFY_FAILED", "网络证书校验失败（可能被代理拦截），请检查网络设置"},
    Known{"HTTP Error 403", "下载服务器拒绝了请求（HTTP 403），请稍后再试"},
    Known{"rate limit", "更新请求过于频繁，被服务器限流，请稍后再试"},
    Known{"externally-managed-environment", "系统的 Python 不允许 pip 直接安装，请改用 pipx"},
    Known{"No module named pip", "这个 Python 没有 pip，请改用 pipx"},
    Known{"is not installed", "pipx 里没有安装 yt-dlp，请先运行 pipx install yt-dlp"},
    Known{"Permission denied", "没有写入 yt-dlp 所在位置的权限"},
    Known{"No space left on device", "磁盘空间不足"},
    Known{"It looks like you installed yt-dlp with a package manager",
          "这个 yt-dlp 由软件包管理器安装，不能自行更新"},
};

// A long long needs at most 20 characters with its sign, so the buffer always suffices and the
// error code need not be checked. to_chars writes no terminator, hence the string built from two
// pointers.
std::string whole(long long n) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

} // namespace

std::string update_failure(const UpdaterEnd& end) {
  switch (end.how) {
  case UpdaterEnd::How::not_started:
    return "更新程序无法启动：" + end.output;
  case UpdaterEnd::How::timed_out:
    // A limit of 180 seconds reads "3 分钟", one of 90 reads "90 秒".
    return "更新超过 " +
           (end.limit_seconds % 60 == 0 ? whole(end.limit_seconds / 60) + " 分钟"
                                        : whole(end.limit_seconds) + " 秒") +
           "仍未结束，已停止";
  case UpdaterEnd::How::exited:
    break;
  }
  // Success is settled before the output is searched, so a warning that contains a known phrase is
  // not reported as a failure.
  if (end.status == 0) {
    return "";
  }
  // The first row that matches wins, so the order of the table decides when the output holds
  // several phrases.
  for (const Known& k : known) {
    if (has(end.output, k.said)) {
      return "更新失败：" + std::string(k.why);
    }
  }
  return "更新失败（退出码 " + whole(end.status) + "）";
}

std::string update_success(const std::string& before, const std::string& after) {
  // This comes before the comparison: two empty versions would otherwise read as already up to
  // date.
  if (after.empty()) {
    return "更新已完成，但 yt-dlp 无法运行";
  }
  if (after == before) {
    return "yt-dlp " + after + " 已是最新版本";
  }
  return "已更新到 yt-dlp " + after;
}

} // namespace tolvane::download
