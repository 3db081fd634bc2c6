#include "unit/worker_test.h"

namespace tolvane::worker_cases {

// No | * " < > ? : in a Windows name; cmd.exe's % ^ & and the rest are allowed.
const std::string folder_name = "out dir %PATH% ^&[x]{y}(z) 'a' ;,=+! 中文 🎬";
const std::string folder_in_template = "out dir %%PATH%% ^&[x]{y}(z) 'a' ;,=+! 中文 🎬";

std::vector<WorkerCase> platform_worker_cases() {
  return {};
}

} // namespace tolvane::worker_cases
