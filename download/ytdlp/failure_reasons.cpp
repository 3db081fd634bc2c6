/*
 * Turns a failed download's message into a reason and advice for the user by searching it for
 * known phrases. explain_failure narrows the message to its last marked error and takes the first
 * matching row of a fixed table. explained_failure adds the shortened raw text, and failure_detail
 * picks the one text to show from that result. is_disk_full asks a single question of the whole
 * message, without the table.
 */
#include "download/ytdlp/failure_reasons.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "download/install_advice.h"
#include "download/ytdlp/markers.h"
#include "text/shorten.h"

namespace tolvane::download::ytdlp {

namespace {

struct Row {
  // One phrase found anywhere in the message is enough to select the row.
  std::initializer_list<std::string_view> phrases;
  FailureReason explanation;
};

// Phrases in yt-dlp's own spelling (its extractors, networking and post-processors); the first
// row that matches wins, so the specific rows stand before the general ones.
const std::array rows{
    // The worker's own words, added after yt-dlp's error: they say more than the error does.
    Row{{folder_gone_words},
        {"保存文件夹在下载途中被删除或移走了", "重新选择保存文件夹（或把它放回原处）后重试"}},
    Row{{"HTTP Error 412"},
        {"B 站拒绝了这次请求（HTTP 412），通常是没有登录信息或 yt-dlp 过旧",
         "在「使用浏览器登录信息」中选择已登录 B 站的浏览器或 cookies.txt，并更新 yt-dlp 后重试"}},
    Row{{"ffmpeg not found", "ffprobe and ffmpeg not found", "ffmpeg is not installed"},
        {"找不到 ffmpeg，无法合并视频或转换音频", install_advice().install_ffmpeg_then_retry}},
    Row{{disk_full_phrases[0], disk_full_phrases[1]},
        {"磁盘空间不足，文件没有写完", "清理保存文件夹所在的磁盘，或换一个保存文件夹后重试"}},
    Row{{"Read-only file system", "[Errno 30]"},
        {"保存文件夹在只读的磁盘上，文件无法写入", "换一个保存文件夹后重试"}},
    Row{{"PermissionError", "Permission denied", "[Errno 13]", "[WinError 5]"},
        {"没有写入保存文件夹的权限", "换一个保存文件夹，或修改这个文件夹的权限后重试"}},
    Row{{"premium members only", "become a premium member", "大会员"},
        {"这个视频或画质需要大会员",
         "在「使用浏览器登录信息」中选择已登录大会员账号的浏览器，或降低画质"}},
    Row{{"only available for registered users", "need to log in", "need to login", "login required",
         "--cookies-from-browser"},
        {"需要登录 B 站账号才能下载",
         "在「使用浏览器登录信息」中选择已登录 B 站的浏览器或 cookies.txt 后重试"}},
    Row{{"may be deleted or geo-restricted"},
        {"视频已被删除，或在当前地区不可观看", "检查链接是否正确；地区限制本程序无法绕过"}},
    Row{{"not available from your location", "geo restriction", "geo-restricted", "地区"},
        {"这个视频在当前地区不可观看", "这是 B 站的地区限制，本程序无法绕过"}},
    Row{{"HTTP Error 404", "啊叻？视频不见了", "Video not found", "does not exist",
         "has been deleted", "视频不见了"},
        {"视频不存在或已被删除", "检查链接、BV 号或 av 号是否正确"}},
    Row{{"Requested format is not available"},
        {"没有符合所选画质的格式", "在「画质」中选择「最高」或更高的画质后重试"}},
    Row{{"Unsupported URL"},
        {"yt-dlp 不认识这个地址", "检查链接是否为 B 站视频页；链接无误时更新 yt-dlp 后重试"}},
    Row{{"Unable to extract", "Failed to extract"},
        {"B 站页面改版，当前的 yt-dlp 读不懂", install_advice().update_ytdlp_then_retry}},
    Row{{"Name or service not known", "Temporary failure in name resolution", "getaddrinfo",
         "Network is unreachable", "No route to host", "Connection refused", "timed out",
         "Connection reset"},
        {"网络连接失败：无法连接到 B 站", "检查网络连接（代理、DNS）后重试"}},
    Row{{"解析超时"}, {"yt-dlp 超时：长时间没有回应", "检查网络连接后重试；一直如此时更新 yt-dlp"}},
    Row{{"无法启动 yt-dlp"},
        {"yt-dlp 无法运行：没有安装，或路径设置有误", install_advice().install_ytdlp_then_retry}},
};

char lower_ascii(char c) {
  // Only A to Z change, so the bytes of UTF-8 Chinese phrases are compared exactly and the locale
  // plays no part.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_letter(char a, char b) {
  return lower_ascii(a) == lower_ascii(b);
}

bool contains(std::string_view text, std::string_view phrase) {
  // An empty phrase would be found in every non-empty text, so one in a row would hide all the
  // rows after it.
  return std::search(text.begin(), text.end(), phrase.begin(), phrase.end(), same_letter) !=
         text.end();
}

} // namespace

std::optional<FailureReason> explain_failure(std::string_view message) {
  // Warnings before the error (a missing ffmpeg is one) must not stand for it.
  const auto error = std::search(message.begin(), message.end(), error_marker.begin(),
                                 error_marker.end(), same_letter);
  if (error != message.end()) {
    // Each pass cuts the message at the next marker, so the text from the last one to the end
    // remains. A warning "ffmpeg not found" ahead of a marked "HTTP Error 404" therefore gives the
    // 404 row. Searching from next + 1 keeps the loop from finding the same marker again.
    for (auto next = error; next != message.end();
         next = std::search(next + 1, message.end(), error_marker.begin(), error_marker.end(),
                            same_letter)) {
      message = message.substr(static_cast<std::size_t>(next - message.begin()));
    }
  }
  // Row order decides between overlapping phrases: "may be deleted or geo-restricted" also
  // contains "geo-restricted", and gets the deleted-or-restricted reason only because that row
  // comes first.
  for (const Row& row : rows) {
    for (std::string_view phrase : row.phrases) {
      if (contains(message, phrase)) {
        return row.explanation;
      }
    }
  }
  return std::nullopt;
}

bool is_disk_full(std::string_view message) {
  // Warnings count here too, so this can be true while explain_failure picks another row.
  return std::any_of(disk_full_phrases.begin(), disk_full_phrases.end(),
                     [&](std::string_view phrase) { return contains(message, phrase); });
}

FailureExplanation explained_failure(std::string_view message) {
  FailureExplanation out;
  if (const auto known = explain_failure(message)) {
    out.reason = known->reason;
    out.advice = known->advice;
  }
  // The raw text comes from the whole message, since explain_failure narrows only its own view.
  // When no row matches, reason and advice keep their initial values.
  out.raw = text::shorten(message, raw_chars);
  return out;
}

std::string failure_detail(const FailureExplanation& failure, std::size_t detail_chars) {
  // raw was already shortened to raw_chars, so a larger detail_chars brings none of the lost text
  // back.
  return text::shorten(failure.reason.empty() ? failure.raw : failure.reason, detail_chars);
}

} // namespace tolvane::download::ytdlp
