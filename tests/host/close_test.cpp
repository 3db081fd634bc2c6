// Closing the real program while a download runs: the process ends at once with status 0, and
// the yt-dlp child it started is left running, as the user's download may still finish.
#include <gtest/gtest.h>

// After gtest: Xlib's macros (None, Bool, ...) would break its headers.
#include <X11/Xlib.h>

#include "program_harness.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Pred> bool wait_until(Pred pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A loopback server that accepts connections and never answers, so yt-dlp's probe hangs.
class SilentServer {
public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

// What a window manager sends when the user clicks the close button.
void send_close_request(Display* d, Window w) {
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

std::optional<pid_t> child_running(pid_t parent, const std::string& needle) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close_paren = line.rfind(')');
    if (close_paren == std::string::npos) {
      continue;
    }
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close_paren + 1, " %c %d", &state, &ppid) != 2 ||
        ppid != parent || state == 'Z') {
      continue;
    }
    std::ifstream cmd(entry.path() / "cmdline");
    std::string cmdline((std::istreambuf_iterator<char>(cmd)), {});
    if (cmdline.find(needle) != std::string::npos) {
      return std::stoi(name);
    }
  }
  return std::nullopt;
}

pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) {
    args.push_back(const_cast<char*>(a.c_str()));
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0) << argv[0];
  return pid;
}

int run(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CloseTest, ClosingWhileDownloadingExitsAtOnceWithStatusZero) {
  // A program folder of its own, so that its history.json is the test's.
  const fs::path folder = fs::temp_directory_path() / ("tolvane-close-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const char* f : {"tolvane", "ui.html"}) {
    fs::copy_file(fs::path(TOLVANE_BINARY_DIR) / f, folder / f);
  }
  SilentServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hang";

  const pid_t app = spawn({(folder / "tolvane").string()});
  // A failed check must not leave the program running with the test's output open.
  tolvane::testing_program::Reaper reaper;
  reaper.add(app);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  Window window = 0;
  // By owner as well as title: other host tests may show a "Tolvane" window at the same time.
  ASSERT_TRUE(wait_until([&] { return (window = tolvane::testing_program::find_window(display, DefaultRootWindow(display), "Tolvane", app)) != 0; }, 30s));

  // Type the address into the focused field and press Enter, as a user would.
  const std::string id = std::to_string(window);
  std::optional<pid_t> ytdlp;
  for (int attempt = 0; attempt < 3 && !ytdlp; ++attempt) {
    std::this_thread::sleep_for(1s); // the page needs a moment to load and focus its field
    EXPECT_EQ(run({"/usr/bin/xdotool", "windowfocus", "--sync", id, "type", "--delay", "5", url}), 0);
    EXPECT_EQ(run({"/usr/bin/xdotool", "key", "Return"}), 0);
    wait_until([&] { return (ytdlp = child_running(app, "yt-dlp")).has_value(); }, 10s);
  }
  ASSERT_TRUE(ytdlp.has_value()) << "the download never started a yt-dlp child";

  const auto closed_at = std::chrono::steady_clock::now();
  send_close_request(display, window);
  int status = -1;
  ASSERT_TRUE(wait_until([&] { return waitpid(app, &status, WNOHANG) == app; }, 20s))
      << "the program did not end after its window was closed";
  reaper.reaped(app);
  const auto took = std::chrono::steady_clock::now() - closed_at;
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  RecordProperty("exit_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

  // The child was not stopped along with the program.
  EXPECT_EQ(kill(*ytdlp, 0), 0);
  kill(*ytdlp, SIGKILL);
  XCloseDisplay(display);
  fs::remove_all(folder);
}

} // namespace
