// The start checks' POSIX part: a cookies.txt the user may not read (a mode, which Windows
// does not have in this form) is refused.
#include "download/start_checks.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;

TEST(StartChecksPosixTest, ACookiesFileThatCannotBeReadIsRefused) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "root reads every file";
  }
  const fs::path dir =
      fs::temp_directory_path() / ("tolvane-start-checks-mode-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path cookies = dir / "cookies.txt";
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  fs::permissions(cookies, fs::perms::none);
  DownloadChoices choices;
  choices.cookies_file = cookies.string();
  const auto refusal = cookies_file_refusal(choices);
  std::error_code ignored;
  fs::permissions(cookies, fs::perms::owner_all, ignored);
  fs::remove_all(dir, ignored);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(refusal->rfind("无法读取所选的 cookies.txt：" + choices.cookies_file, 0), 0u)
      << *refusal;
}

} // namespace
} // namespace tolvane::download
