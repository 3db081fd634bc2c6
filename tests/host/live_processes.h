// The processes of this machine that still run, read from /proc: what the host tests look at to
// tell whether the program left a child (a download's yt-dlp, a desktop handler) running.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::testing_host {

struct LiveProcess {
  pid_t pid;
  pid_t parent;
  std::string cmdline; // its arguments, each ended by a NUL
};

// Every process that has not ended (one ended and not yet reaped does not count).
inline std::vector<LiveProcess> live_processes() {
  namespace fs = std::filesystem;
  std::vector<LiveProcess> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The command's name, in parentheses, may hold anything: the fields after it are read from
    // its last ')'.
    const auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) {
      continue; // gone meanwhile
    }
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2 || state == 'Z') {
      continue;
    }
    // A process that ends while it is read fails the read (ESRCH): it no longer runs.
    std::string cmdline;
    try {
      std::ifstream cmd(entry.path() / "cmdline");
      cmdline.assign(std::istreambuf_iterator<char>(cmd), {});
    } catch (const std::exception&) {
      continue;
    }
    found.push_back({static_cast<pid_t>(std::stoi(name)), static_cast<pid_t>(ppid), cmdline});
  }
  return found;
}

// The process pid while it has not ended.
inline std::optional<LiveProcess> live_process(pid_t pid) {
  for (LiveProcess& p : live_processes()) {
    if (p.pid == pid) {
      return std::move(p);
    }
  }
  return std::nullopt;
}

} // namespace tolvane::testing_host
