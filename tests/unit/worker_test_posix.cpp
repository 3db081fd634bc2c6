#include "unit/worker_test.h"

namespace tolvane::worker_cases {

const std::string folder_name = "out dir |%^*[x]{y}(z) \"q\" 'a' 中文";

std::vector<WorkerCase> platform_worker_cases() {
  return {
      // An entry whose time cannot be read any more: MinGW's C++ library makes no symbolic links.
      WorkerCase{"entry_vanished",
                 false,
                 probe_ok,
                 {{"steps", {{{"symlink", "clip.mp4"}, {"target", "{dir}/nowhere"}}}}, {"exit", 0}},
                 [](const std::string& dir, const std::string&) {
                   return Texts{
                       start, found, video_start,
                       progress(0LL, "❌ 异常",
                                "无法读取 " + dir + "/clip.mp4: No such file or directory")};
                 }},
  };
}

} // namespace tolvane::worker_cases
