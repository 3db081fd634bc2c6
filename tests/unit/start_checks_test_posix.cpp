// The start checks' POSIX part: a cookies.txt the user may not read (a file mode, which Windows
// does not have in this form) is refused. Root reads every file, so as root the check runs in a
// child that has become an ordinary user first.
#include "download/start_checks.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;

// Whether the check refuses the file with its reason, as a user without the right to read it.
bool refused_as_a_user(const std::string& cookies) {
  const auto refused = [&] {
    DownloadChoices choices;
    choices.cookies_file = cookies;
    const auto refusal = cookies_file_refusal(choices);
    return refusal && refusal->rfind("无法读取所选的 cookies.txt：" + cookies, 0) == 0;
  };
  if (::geteuid() != 0) {
    return refused();
  }
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t nobody = 65534;
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
      ::_exit(2);
    }
    ::_exit(refused() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(StartChecksPosixTest, ACookiesFileThatCannotBeReadIsRefused) {
  const fs::path dir =
      fs::temp_directory_path() / ("tolvane-start-checks-mode-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The folder may be entered by anyone; the file read by no one but root.
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const fs::path cookies = dir / "cookies.txt";
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  fs::permissions(cookies, fs::perms::none);
  const bool refused = refused_as_a_user(cookies.string());
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  EXPECT_TRUE(refused) << "an unreadable cookies.txt was taken";
}

} // namespace
} // namespace tolvane::download
