// The program as one citizen of a desktop session, on a private D-Bus session bus of its own: a
// second start brings the first one's window forward and leaves, and a download that ends while
// the window is away is told in a desktop notification (recorded by a small notification server)
// whose activation brings the window forward.
#include <cstdio>
#include <fstream>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "private_bus.h"
#include "program_harness.h"

namespace tolvane::testing_program {
namespace {

using namespace std::chrono_literals;
using testing_bus::PrivateBus;

// Every running process started from the given executable.
std::vector<pid_t> processes_of(const fs::path& program) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::error_code link_ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && exe == program) {
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      const auto paren = line.rfind(')');
      if (paren != std::string::npos && line.compare(paren, 3, ") Z") != 0) {
        found.push_back(std::stoi(entry.path().filename().string()));
      }
    }
  }
  return found;
}

// All top-level windows titled Tolvane that a process of the program owns.
int windows_of(Display* d, const std::vector<pid_t>& owners) {
  int count = 0;
  for (const pid_t pid : owners) {
    count += find_window(d, DefaultRootWindow(d), "Tolvane", pid) != 0 ? 1 : 0;
  }
  return count;
}

// Whether the X keyboard focus is in w (on it or inside it).
bool focus_in(Display* d, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  for (Window at = focus; at != 0 && at != PointerRoot;) {
    if (at == w) {
      return true;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d, at, &root, &parent, &children, &count)) {
      return false;
    }
    if (children != nullptr) {
      XFree(children);
    }
    at = parent == root ? 0 : parent;
  }
  return false;
}

// The keyboard focus to no window at all (the user is in another program). Not PointerRoot: the
// window under the pointer would count as focused.
// Takes the focus from every window, and from here on notes when it comes into w (or a window
// inside it). The focus is the display's, shared with the windows of other tests running beside
// this one: one of theirs appearing may take it again before a poll could see w had it.
void focus_away(Display* d, Window w) {
  XSelectInput(d, w, FocusChangeMask);
  XSetInputFocus(d, None, RevertToNone, CurrentTime);
  XSync(d, False);
  for (XEvent ev; XCheckTypedWindowEvent(d, w, FocusIn, &ev);) {
  }
}

// w has been given the focus since focus_away, whether or not it still has it.
bool focus_came_to(Display* d, Window w) {
  XEvent ev;
  return XCheckTypedWindowEvent(d, w, FocusIn, &ev) || focus_in(d, w);
}

class SessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(bus_.up()) << "no dbus-daemon";
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
  }
  void TearDown() override {
    if (display_ != nullptr) {
      XCloseDisplay(display_);
    }
  }

  // Starts the program and waits for its window on screen.
  Window start_first() {
    app_ = spawn({folder_.program().string()});
    reaper_.add(app_);
    const Window window = shown_window(display_, app_);
    EXPECT_NE(window, 0u) << "the program's window did not appear";
    return window;
  }

  PrivateBus bus_;
  ProgramFolder folder_{"tolvane-session"};
  Display* display_ = nullptr;
  Reaper reaper_;
  pid_t app_ = 0;
};

TEST_F(SessionTest, ASecondStartBringsTheWindowForwardAndLeaves) {
  const Window window = start_first();
  ASSERT_NE(window, 0u);
  focus_away(display_, window);
  ASSERT_FALSE(focus_in(display_, window));

  const pid_t second = spawn({folder_.program().string()});
  reaper_.add(second);
  int status = 0;
  ASSERT_TRUE(wait_until([&] { return ::waitpid(second, &status, WNOHANG) == second; }, 30s))
      << "the second start kept running";
  reaper_.reaped(second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_TRUE(wait_until([&] { return focus_came_to(display_, window); }, 30s))
      << "the running window was not brought forward";
  EXPECT_EQ(processes_of(folder_.program()), std::vector<pid_t>{app_});
  EXPECT_EQ(windows_of(display_, {app_, second}), 1);
}

TEST_F(SessionTest, ADownloadEndingWhileAwayIsNotifiedAndTheNotificationBringsTheWindow) {
  const fs::path record =
      fs::temp_directory_path() / ("tolvane-notified-" + std::to_string(::getpid()) + ".jsonl");
  fs::remove(record);
  FILE* server = ::popen(("exec /usr/bin/python3 '" TOLVANE_FIXTURES_DIR "/desktop_services.py' '" +
                          record.string() + "' --activate")
                             .c_str(),
                         "r");
  ASSERT_NE(server, nullptr);
  char ready[32] = {};
  ASSERT_NE(std::fgets(ready, sizeof ready, server), nullptr) << "the server did not start";
  const pid_t server_pid = std::atoi(ready + std::string_view("ready ").size());
  ASSERT_GT(server_pid, 0) << ready;
  reaper_.add(server_pid);

  const Window window = start_first();
  ASSERT_NE(window, 0u);
  // The probe reaches a server that holds the connection; once the window is away the server
  // goes, the probe fails, and the failure is the news.
  std::optional<SilentServer> site;
  site.emplace();
  const std::string url = "http://127.0.0.1:" + std::to_string(site->port()) + "/gone";
  ASSERT_TRUE(start_download(app_, std::to_string(window), url, 0));
  focus_away(display_, window);
  ASSERT_FALSE(focus_in(display_, window));
  site.reset();

  std::vector<nlohmann::json> sent;
  ASSERT_TRUE(wait_until(
      [&] {
        sent.clear();
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);) {
          sent.push_back(nlohmann::json::parse(line));
        }
        return !sent.empty();
      },
      120s))
      << "no notification";
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["summary"].get<std::string>().rfind("❌", 0), 0u) << sent[0].dump();
  EXPECT_FALSE(sent[0]["body"].get<std::string>().empty());
  // The server clicked it: the window comes forward.
  EXPECT_TRUE(wait_until([&] { return focus_came_to(display_, window); }, 30s));

  ::kill(server_pid, SIGTERM);
  ::pclose(server);
  reaper_.reaped(server_pid);
  fs::remove(record);
}

} // namespace
} // namespace tolvane::testing_program
