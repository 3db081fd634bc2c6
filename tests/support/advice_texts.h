// The install and update advice the program gives on this platform, as a user reads it, written
// out in full (test_os_posix.cpp, test_os_win32.cpp): apt and pipx on Linux, winget and pip on
// Windows.
#pragma once

#include <string>

namespace tolvane::testing_support {

struct AdviceTexts {
  std::string install_ytdlp;
  std::string upgrade_ytdlp;
  std::string install_ffmpeg;
  std::string install_ytdlp_then_retry;
};

const AdviceTexts& advice_texts();

} // namespace tolvane::testing_support
