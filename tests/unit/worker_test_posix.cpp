#include "unit/worker_test.h"

namespace tolvane::worker_cases {

const std::string folder_name = "out dir |%^*[x]{y}(z) \"q\" 'a' 中文";
const std::string folder_in_template = "out dir |%%^*[x]{y}(z) \"q\" 'a' 中文";

std::vector<WorkerCase> platform_worker_cases() {
  return {
      // A backslash is a character of a name here, not a separator: the history gets the whole
      // name.
      WorkerCase{"backslash_in_name",
                 false,
                 probe_ok,
                 {{"steps",
                   {{{"out", "[Merger] Merging formats into \"{dir}/标题\\2.mp4\"\n"}},
                    {{"create", "标题\\2.mp4"}, {"size", 1048576}}}},
                  {"exit", 0}},
                 [](const std::string& dir, const std::string&) {
                   return join({{start, found, video_start,
                                 progress(96LL, "🔗 合并音视频…", "调用 ffmpeg 合并视频流与音频流")},
                                finished(dir, "标题\\2.mp4", "1.0 MB")});
                 }},
      // An entry of the title whose time cannot be read any more: MinGW's C++ library makes no
      // symbolic links.
      WorkerCase{"entry_vanished",
                 false,
                 probe_ok,
                 {{"steps",
                   {{{"symlink", "标题 %(id)s ^＊[1] {2} ＂q＂ 'a' 100%.mp4"},
                     {"target", "{dir}/nowhere"}}}},
                  {"exit", 0}},
                 [](const std::string& dir, const std::string&) {
                   const std::string raw =
                       "无法读取 " + dir +
                       "/标题 %(id)s ^＊[1] {2} ＂q＂ 'a' 100%.mp4: No such file or directory";
                   return join({{start, found, video_start}, unexplained("❌ 异常", raw, raw)});
                 }},
  };
}

} // namespace tolvane::worker_cases
