// Runs the real tolvane executable as a user would: from a program folder of its own, its window
// found on the X display, typed into with xdotool and closed the way a window manager closes it.
#pragma once

#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "keyboard_turn.h"
#include "live_processes.h"

extern char** environ;

namespace tolvane::testing_program {

namespace fs = std::filesystem;

// Each test's program is a session of its own. The program is one instance per session bus, and
// without a bus address GLib would start one bus for the whole X display (dbus-launch), on which
// the programs of tests running side by side would hand their starts to each other. An address
// where no bus is makes each program run on its own; the tests of the single instance start a
// bus of their own and set its address.
inline const bool own_session = [] {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvane-tests-no-bus", 0);
  return true;
}();

template <class Pred> bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A loopback server whose answer never ends, so that yt-dlp's probe hangs for as long as the test
// needs it: it accepts every connection and sends each one byte of a response header a second.
// One that said nothing would hang a probe only until yt-dlp's socket timeout (20 s), which a
// loaded machine can take to start its downloads and close the window.
class SilentServer {
public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 64);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    trickle_ = std::jthread([this](std::stop_token stop) { trickle(stop); });
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  ~SilentServer() {
    trickle_.request_stop();
    trickle_.join();
    for (const auto& client : clients_) {
      close(client.fd);
    }
    close(fd_);
  }
  int port() const { return port_; }

private:
  struct Client {
    int fd;
    std::size_t sent; // bytes of the header so far
  };

  // The status line, then one header whose value never ends.
  static char header_byte(std::size_t at) {
    static constexpr std::string_view start = "HTTP/1.1 200 OK\r\nX-Wait: ";
    return at < start.size() ? start[at] : 'a';
  }

  void trickle(const std::stop_token& stop) {
    auto next_byte = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      pollfd listening{fd_, POLLIN, 0};
      poll(&listening, 1, 100);
      for (int client; (client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        clients_.push_back({client, 0});
      }
      if (std::chrono::steady_clock::now() < next_byte) {
        continue;
      }
      next_byte += std::chrono::seconds(1);
      for (auto& client : clients_) {
        const char byte = header_byte(client.sent);
        if (send(client.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++client.sent;
        }
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::vector<Client> clients_; // the trickling thread's alone until it has ended
  std::jthread trickle_;
};

// Windows of other programs may go while the tree is walked; the request that names one then
// fails (and returns no data) instead of ending the test through Xlib's default handler.
inline int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

// The program's top-level window: its title, and owned by that process, since other tests may
// show windows titled "Tolvane" on the same display at the same time.
inline Window find_window(Display* d, Window w, const char* name, pid_t owner) {
  XSetErrorHandler(ignore_x_error);
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title != nullptr) {
    const bool named = std::string(title) == name;
    XFree(title);
    if (named) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      const Atom wm_pid = XInternAtom(d, "_NET_WM_PID", False);
      if (XGetWindowProperty(d, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data != nullptr) {
        const bool mine =
            items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == owner;
        XFree(data);
        if (mine) {
          return w;
        }
      }
    }
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && found == 0; ++i) {
      found = find_window(d, children[i], name, owner);
    }
    if (children != nullptr) {
      XFree(children);
    }
  }
  return found;
}

// Mapped and shown on screen: only then does it take the keyboard focus (xdotool windowfocus).
inline bool viewable(Display* d, Window w) {
  XSetErrorHandler(ignore_x_error);
  XWindowAttributes attributes{};
  return XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// The program's own window once it is on screen, or 0 when it did not come within the limit. By
// owner as well as title: other host tests may show a "Tolvane" window at the same time.
inline Window shown_window(Display* d, pid_t app,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  Window window = 0;
  if (!wait_until(
          [&] { return (window = find_window(d, DefaultRootWindow(d), "Tolvane", app)) != 0; },
          limit)) {
    return 0;
  }
  return wait_until([&] { return viewable(d, window); }, limit) ? window : 0;
}

// What a window manager sends when the user clicks the close button.
inline void send_close_request(Display* d, Window w) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = w;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &event);
  XFlush(d);
}

// The live children of parent whose command line holds needle.
inline std::vector<pid_t> children_running(pid_t parent, const std::string& needle) {
  std::vector<pid_t> found;
  for (const testing_host::LiveProcess& process : testing_host::live_processes()) {
    if (process.parent == parent && process.cmdline.find(needle) != std::string::npos) {
      found.push_back(process.pid);
    }
  }
  return found;
}

// The program's yt-dlp processes that download, each the child of the keeper the program starts
// for it: the start-up health check's yt-dlp --version is none of them, nor its questions about
// yt-dlp to other programs (dpkg-query -S .../yt-dlp, apt-cache policy yt-dlp): the program run
// is yt-dlp (argv[0], or argv[1] after the Python of a script).
inline std::vector<pid_t> yt_dlp_downloads(pid_t app) {
  std::vector<pid_t> downloads;
  const std::vector<testing_host::LiveProcess> live = testing_host::live_processes();
  std::set<pid_t> keepers;
  for (const testing_host::LiveProcess& process : live) {
    if (process.parent == app) {
      keepers.insert(process.pid);
    }
  }
  for (const testing_host::LiveProcess& process : live) {
    if (!keepers.contains(process.parent)) {
      continue;
    }
    const std::string& cmdline = process.cmdline;
    const std::size_t first_end = cmdline.find('\0');
    const std::string program = cmdline.substr(0, first_end);
    const std::string next =
        first_end == std::string::npos
            ? ""
            : cmdline.substr(first_end + 1, cmdline.find('\0', first_end + 1) - first_end - 1);
    const bool runs_ytdlp =
        fs::path(program).filename().string().find("yt-dlp") != std::string::npos ||
        fs::path(next).filename().string().find("yt-dlp") != std::string::npos;
    if (runs_ytdlp && cmdline.find(std::string("--version") + '\0') == std::string::npos) {
      downloads.push_back(process.pid);
    }
  }
  return downloads;
}

inline pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0) << argv[0];
  return pid;
}

inline int run(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using testing_keyboard::KeyboardTurn;

// Starts a download as a user does: types the address into the page's field and presses Enter;
// true once the program runs more yt-dlp children than running_before. Enter does nothing while
// the page holds its start back (for 400 ms after the last one), so it is pressed again until the
// start takes. Keys typed before the page has loaded and focused its field are lost: when no press
// takes, the field is cleared and the address typed again.
inline bool start_download(pid_t app, const std::string& window_id, const std::string& url,
                           std::size_t running_before,
                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto started = [&] { return yt_dlp_downloads(app).size() > running_before; };
  while (std::chrono::steady_clock::now() < deadline) {
    const KeyboardTurn turn(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!turn.held()) {
      ADD_FAILURE() << "no turn at the keyboard: another test kept it";
      return false;
    }
    EXPECT_EQ(run({"/usr/bin/xdotool", "windowfocus", "--sync", window_id, "key", "ctrl+a"}), 0);
    EXPECT_EQ(run({"/usr/bin/xdotool", "key", "BackSpace"}), 0);
    EXPECT_EQ(run({"/usr/bin/xdotool", "type", "--delay", "1", url}), 0);
    for (int press = 0; press < 10; ++press) {
      EXPECT_EQ(run({"/usr/bin/xdotool", "key", "Return"}), 0);
      if (wait_until(started, std::chrono::milliseconds(200))) {
        return true;
      }
    }
  }
  return false;
}

// Answers the page's question about quitting with 取消下载并退出, a turn at the keyboard at a
// time, until done holds. Each round asks the window to close (the page puts its question up, or
// up again, with 继续下载 focused), then Tab moves to 取消下载并退出 and Enter activates it: a
// round whose keys came before the question only pressed 开始下载 with an empty field, or kept
// the downloads, and the next round asks again.
inline bool answer_until_exit(Display* display, Window window, const std::function<bool()>& done,
                              std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const std::string id = std::to_string(window);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      const KeyboardTurn turn(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (!turn.held()) {
        return false;
      }
      send_close_request(display, window);
      run({"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "Tab", "Return"});
    }
    if (wait_until(done, std::chrono::seconds(2))) {
      return true;
    }
  }
  return done();
}

// The real executable and its page in a temporary folder, so that its history.json is the test's.
class ProgramFolder {
public:
  explicit ProgramFolder(const std::string& tag)
      : path_(fs::temp_directory_path() / (tag + "-" + std::to_string(getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
    for (const char* f : {"tolvane", "ui.html"}) {
      fs::copy_file(fs::path(TOLVANE_BINARY_DIR) / f, path_ / f);
    }
  }
  ProgramFolder(const ProgramFolder&) = delete;
  ProgramFolder& operator=(const ProgramFolder&) = delete;
  ~ProgramFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  fs::path program() const { return path_ / "tolvane"; }

private:
  fs::path path_;
};

// Kills a process (and its group) unless it was reaped: a failed check must not leave the program
// or its children holding the test's output open.
class Reaper {
public:
  void add(pid_t pid) { pids_.push_back(pid); }
  void reaped(pid_t pid) { std::erase(pids_, pid); }
  ~Reaper() {
    for (const pid_t pid : pids_) {
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, WNOHANG);
    }
  }

private:
  std::vector<pid_t> pids_;
};

} // namespace tolvane::testing_program
