#include "unit/history_test.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::history::history_cases {

const std::chrono::milliseconds reader_pause{0};

const std::string_view line_end_on_disk = "\n";

std::vector<ReplaceCase> platform_replace_cases() {
  return {{"keeps_permissions", "[]",
           fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}};
}

namespace {

// Runs save in a child process whose files may not grow beyond limit bytes; gives its result.
int in_child_with_file_size_limit(rlim_t limit, const std::function<int()>& save) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN); // so that the write fails with EFBIG instead of killing us
    rlimit small{};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &small);
    ::_exit(save());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::vector<FailedSaveCase> platform_failed_saves() {
  // The write itself fails halfway.
  return {{"disk_full_while_writing", file_holding(R"(["old"])"),
           Json::array({std::string(256 * 1024, 'x')}),
           [](const fs::path&, const std::function<int()>& save) {
             return in_child_with_file_size_limit(16 * 1024, save);
           }}};
}

} // namespace tolvane::history::history_cases
