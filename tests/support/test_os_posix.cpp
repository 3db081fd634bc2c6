/*
 * Answers the tests' questions about the system with plain POSIX calls, and reads /proc for what
 * kill cannot tell: whether a process is a zombie.
 */
#include "support/test_os.h"

#include "support/advice_texts.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <system_error>
#include <unistd.h>

namespace tolvane::testing_support {

std::string executable_suffix() {
  return "";
}

unsigned long long own_process_id() {
  return static_cast<unsigned long long>(::getpid());
}

bool process_gone(unsigned long long pid) {
  // Signal 0 delivers nothing and only checks the pid; a zombie still passes, hence the look at
  // its state below.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) {
    return true;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), {}};
  // The command name may itself hold a ')', so the last one counts: in "7 (a) b) Z 1" the state
  // letter stands two characters after it. An empty read gives npos, and the process counts as
  // gone.
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

void set_environment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

// Without O_CLOEXEC: only the runner's own care keeps it from a child.
InheritableFile::InheritableFile(const std::filesystem::path& path)
    : number_(static_cast<unsigned long long>(::open(path.c_str(), O_RDONLY))) {
  // The cast back to int recovers open's -1. Throwing here means the destructor never runs on it.
  if (static_cast<int>(number_) < 0) {
    throw std::system_error(errno, std::generic_category(), "open");
  }
}

InheritableFile::~InheritableFile() {
  ::close(static_cast<int>(number_));
}

const AdviceTexts& advice_texts() {
  static const AdviceTexts texts{
      "sudo apt install pipx && pipx install yt-dlp（Tolvane 会自动找到 ~/.local/bin/yt-dlp），"
      "或在「yt-dlp 程序」中选择一个",
      "更新 yt-dlp：pipx upgrade yt-dlp；Debian 软件包用 sudo apt install --only-upgrade yt-dlp",
      "sudo apt install ffmpeg",
      "安装 yt-dlp（sudo apt install pipx && pipx install yt-dlp），Tolvane "
      "会自动找到它，然后重试"};
  return texts;
}

} // namespace tolvane::testing_support
