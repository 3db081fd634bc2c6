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
  if (::kill(static_cast<pid_t>(pid), 0) != 0) {
    return true;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), {}};
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

void set_environment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

// Without O_CLOEXEC: only the runner's own care keeps it from a child.
InheritableFile::InheritableFile(const std::filesystem::path& path)
    : number_(static_cast<unsigned long long>(::open(path.c_str(), O_RDONLY))) {
  if (static_cast<int>(number_) < 0) {
    throw std::system_error(errno, std::generic_category(), "open");
  }
}

InheritableFile::~InheritableFile() {
  ::close(static_cast<int>(number_));
}

const AdviceTexts& advice_texts() {
  static const AdviceTexts texts{
      "sudo apt install yt-dlp（Debian 12 用 sudo apt install -t bookworm-backports yt-dlp），"
      "或 pipx install yt-dlp 后以 cmake -DTOLVANE_YTDLP=$HOME/.local/bin/yt-dlp 重新构建",
      "sudo apt install -t bookworm-backports yt-dlp（Debian 12），或 pipx upgrade yt-dlp；"
      "换用其他 yt-dlp 时以 cmake -DTOLVANE_YTDLP=… 指向它",
      "sudo apt install ffmpeg",
      "安装 yt-dlp（sudo apt install yt-dlp，或 pipx install yt-dlp），或用 -DTOLVANE_YTDLP=… "
      "指向它后重新构建"};
  return texts;
}

} // namespace tolvane::testing_support
