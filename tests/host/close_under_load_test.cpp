// Closing the real program while eight downloads run: every time, the process ends at once with
// status 0. The downloads are started as a user starts them (address typed, Enter), their yt-dlp
// probes hang on a silent loopback server, and the window gets the window manager's close request.
#include <algorithm>
#include <csignal>

#include "program_harness.h"

namespace tolvane::testing_program {
namespace {

using namespace std::chrono_literals;

constexpr int tries = 50;
constexpr std::size_t downloads = 8;

// Types the address and presses Enter; true once the program runs one more yt-dlp child. The
// page takes no new start for 400 ms after the last, so a start is retried until it takes.
bool start_download(pid_t app, const std::string& window_id, const std::string& url,
                    std::size_t running_before) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    EXPECT_EQ(run({"/usr/bin/xdotool", "windowfocus", "--sync", window_id, "type", "--delay", "1",
                   url}),
              0);
    EXPECT_EQ(run({"/usr/bin/xdotool", "key", "Return"}), 0);
    const auto pressed = std::chrono::steady_clock::now();
    if (wait_until([&] { return children_running(app, "yt-dlp").size() > running_before; }, 3s)) {
      std::this_thread::sleep_until(pressed + 450ms);
      return true;
    }
    // Not taken (page still loading, or a start too soon): clear the field and type again.
    EXPECT_EQ(run({"/usr/bin/xdotool", "key", "ctrl+a", "BackSpace"}), 0);
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST(CloseUnderLoadTest, WithEightDownloadsClosingExitsAtOnceWithStatusZeroEveryTime) {
  const ProgramFolder folder("tolvane-close-load");
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  long slowest_exit_ms = 0;

  for (int attempt = 0; attempt < tries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    Reaper reaper;
    SilentServer server;
    const pid_t app = spawn({folder.program().string()});
    reaper.add(app);
    Window window = 0;
    ASSERT_TRUE(wait_until(
        [&] { return (window = find_window(display, DefaultRootWindow(display), "Tolvane", app)) != 0; },
        30s));
    const std::string id = std::to_string(window);
    std::this_thread::sleep_for(500ms); // the page loads and focuses its field

    for (std::size_t i = 0; i < downloads; ++i) {
      const std::string url =
          "http://127.0.0.1:" + std::to_string(server.port()) + "/hang/" + std::to_string(i);
      ASSERT_TRUE(start_download(app, id, url, i)) << "download " << i << " did not start";
    }
    const std::vector<pid_t> children = children_running(app, "yt-dlp");
    for (const pid_t child : children) {
      reaper.add(child);
    }
    ASSERT_GE(children.size(), downloads);

    const auto closed_at = std::chrono::steady_clock::now();
    send_close_request(display, window);
    int status = -1;
    ASSERT_TRUE(wait_until([&] { return waitpid(app, &status, WNOHANG) == app; }, 20s))
        << "the program did not end after its window was closed";
    reaper.reaped(app);
    const long took_ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed_at)
            .count());
    slowest_exit_ms = std::max(slowest_exit_ms, took_ms);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The downloads' children were left to run, as after any close.
    for (const pid_t child : children) {
      EXPECT_EQ(kill(child, 0), 0) << "yt-dlp " << child << " was stopped with the program";
    }
  }
  RecordProperty("slowest_exit_ms", std::to_string(slowest_exit_ms));
  XCloseDisplay(display);
}

} // namespace
} // namespace tolvane::testing_program
