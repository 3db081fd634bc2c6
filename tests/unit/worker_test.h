// What the worker's tests share with their platform parts (worker_test_posix.cpp,
// worker_test_win32.cpp): the table's case type, the reports every run starts with, and what
// differs per platform.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/advice_texts.h"
#include "support/fake_ytdlp.h"

namespace tolvane::worker_cases {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::add_item;
using testing_support::explain_failure;
using testing_support::progress;
using Texts = std::vector<std::string>;

inline const std::string address = "https://www.bilibili.com/video/BV1xx411c7mD";
// Everything a shell, cmd.exe or a template engine would take for its own that a file name on
// this platform may hold.
extern const std::string folder_name;
// The folder as it stands in yt-dlp's output template: its "%" doubled.
extern const std::string folder_in_template;
inline const std::string title = "标题 %(id)s ^*[1] {2} \"q\" 'a' 100%";
// Between a folder and a name in the paths yt-dlp prints and the program reports.
inline const std::string separator(1,
                                   static_cast<char>(std::filesystem::path::preferred_separator));

inline const std::string start = progress(2LL, "🔍 正在解析视频信息…", "调用 yt-dlp 获取元数据");
inline const std::string found = progress(5LL, "📺 已找到: " + title, "时长 12s · 清晰度 320x180");
inline const std::string video_start = progress(5LL, "⬇ 下载视频…", "正在调用 yt-dlp 下载");
inline const std::string audio_start = progress(5LL, "🎵 下载音频…", "正在调用 yt-dlp 下载");
inline const std::string checking = progress(98LL, "✅ 验证文件…", "检查下载结果");

// A failure the program knows: the reason under the headline, then the reason, its advice and the
// raw message for the page's explanation.
inline const std::string not_found = "视频不存在或已被删除";
inline const std::string not_found_advice = "检查链接、BV 号或 av 号是否正确";
inline const std::string no_answer = "yt-dlp 超时：长时间没有回应";
inline const std::string no_answer_advice = "检查网络连接后重试；一直如此时更新 yt-dlp";
inline const std::string cannot_run = "yt-dlp 无法运行：没有安装，或路径设置有误";
inline const std::string cannot_run_advice =
    testing_support::advice_texts().install_ytdlp_then_retry;

// A failure the program does not know: the raw message under the headline and alone in the
// explanation.
inline Texts unexplained(const std::string& headline, const std::string& shown,
                         const std::string& raw) {
  return {progress(0LL, headline, shown), explain_failure("", "", raw)};
}

inline json probe_prints(const std::string& out) {
  return {{"steps", json::array({{{"out", out}}})}, {"exit", 0}};
}

inline const json probe_ok = probe_prints("|12|320x180|" + title + "\n");

inline std::string done(const std::string& file, const std::string& size) {
  return progress(100LL, "✅ 下载完成", file + " · " + size);
}

inline Texts finished(const std::string& dir, const std::string& file, const std::string& size) {
  // In the history first; the row's finish can wait for what comes beside the file.
  return {checking, add_item({file, size, "{time}", dir, dir + separator + file}),
          done(file, size)};
}

inline Texts join(std::initializer_list<Texts> parts) {
  Texts out;
  for (const auto& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

struct WorkerCase {
  const char* name;
  bool audio;
  json probe;
  json download;
  // The calls the page should see, given the output folder and the program's path.
  std::function<Texts(const std::string& dir, const std::string& ytdlp)> expected;
  std::chrono::milliseconds probe_limit = 120s;
  // Files of the folder recorded as this very video before the run (download/saved_videos.h).
  std::vector<std::string> saved_as_this = {};
};

inline void PrintTo(const WorkerCase& c, std::ostream* os) {
  *os << c.name;
}

// The cases only this platform can lay out.
std::vector<WorkerCase> platform_worker_cases();

} // namespace tolvane::worker_cases
