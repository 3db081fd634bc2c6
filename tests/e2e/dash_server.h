// The end-to-end tests' loopback server: tests/fixtures/dash_server.py as a child of the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tolvane/build_settings.h"

extern char** environ;

namespace tolvane::testing_e2e {

namespace fs = std::filesystem;

// tests/fixtures/dash_server.py, started with its standard input a pipe: closing that pipe stops
// it, so a test that dies leaves nothing behind.
class DashServer {
public:
  // options go to the server as they are ("--delay", "0.05": a slow one).
  explicit DashServer(const fs::path& media_dir, const std::vector<std::string>& options = {})
      : media_dir_(media_dir) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe2 failed");
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string python = "/usr/bin/python3";
    const std::string script = TOLVANE_FIXTURES_DIR "/dash_server.py";
    const std::string dir = media_dir.string();
    std::vector<char*> argv{const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()),
                            const_cast<char*>(dir.c_str())};
    for (const std::string& option : options) {
      argv.push_back(const_cast<char*>(option.c_str()));
    }
    argv.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("cannot start the DASH server");
    }
    url_ = read_first_line(out[0]);
    ::close(out[0]);
  }
  ~DashServer() {
    ::close(stdin_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  const std::string& url() const { return url_; }

  // The same manifest under another name, so that yt-dlp gives the download another title.
  std::string alias(const std::string& title) const {
    const fs::path target = media_dir_ / (title + ".mpd");
    if (!fs::exists(target)) {
      const fs::path temporary = media_dir_ / ("." + title + ".mpd.tmp");
      fs::copy_file(media_dir_ / "clip.mpd", temporary, fs::copy_options::overwrite_existing);
      fs::rename(temporary, target);
    }
    return url_.substr(0, url_.rfind('/') + 1) + title + ".mpd";
  }

private:
  // Generating the media the first time takes a few seconds; allow far more.
  static std::string read_first_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) {
        continue;
      }
      char c;
      if (::read(fd, &c, 1) != 1) {
        break;
      }
      if (c == '\n') {
        return line;
      }
      line.push_back(c);
    }
    throw std::runtime_error("the DASH server printed no address");
  }

  fs::path media_dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string url_;
};

} // namespace tolvane::testing_e2e
