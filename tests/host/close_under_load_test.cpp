// Closing the real program while downloads run: every time, the page asks, and quitting ends the
// process with status 0 and every yt-dlp child stopped. Eight downloads (the most that may run at
// once, as the user's remembered choice) are started as a user starts them (address typed,
// Enter); their yt-dlp probes hang on a silent loopback server, and the window gets the window
// manager's close request.
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "program_harness.h"

namespace tolvane::testing_program {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t downloads = 8;

// How many times the program is started and closed: a few in an ordinary run; scripts/test soaks
// it with TOLVANE_SOAK_TRIES=50. Anything but a positive whole number is 0, which fails the test
// rather than letting it pass without a single try.
int soak_tries() {
  const char* text = std::getenv("TOLVANE_SOAK_TRIES");
  if (text == nullptr || *text == '\0') {
    return 5;
  }
  const std::string_view given(text);
  int tries = 0;
  const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), tries);
  return error == std::errc() && end == given.data() + given.size() && tries > 0 ? tries : 0;
}

TEST(CloseUnderLoadTest, WithDownloadsRunningQuittingExitsWithStatusZeroAndNoChildEveryTime) {
  const int tries = soak_tries();
  ASSERT_GT(tries, 0) << "TOLVANE_SOAK_TRIES must be a positive whole number, not '"
                      << std::getenv("TOLVANE_SOAK_TRIES") << "'";
  RecordProperty("tries", std::to_string(tries));
  const ProgramFolder folder("tolvane-close-load");
  std::ofstream(folder.program().parent_path() / "preferences.json")
      << R"({"maxParallel": )" << downloads << "}";
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  long slowest_exit_ms = 0;

  for (int attempt = 0; attempt < tries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    Reaper reaper;
    SilentServer server;
    const pid_t app = spawn({folder.program().string()});
    reaper.add(app);
    const Window window = shown_window(display, app);
    ASSERT_NE(window, 0u) << "the program's window did not appear";
    const std::string id = std::to_string(window);

    for (std::size_t i = 0; i < downloads; ++i) {
      const std::string url =
          "http://127.0.0.1:" + std::to_string(server.port()) + "/hang/" + std::to_string(i);
      ASSERT_TRUE(start_download(app, id, url, i)) << "download " << i << " did not start";
    }
    const std::vector<pid_t> children = yt_dlp_downloads(app);
    for (const pid_t child : children) {
      reaper.add(child);
    }
    ASSERT_GE(children.size(), downloads);

    const auto closed_at = std::chrono::steady_clock::now();
    send_close_request(display, window);
    int status = -1;
    ASSERT_TRUE(answer_until_exit(display, window, [&] {
      return waitpid(app, &status, WNOHANG) == app;
    })) << "the program did not end after the quit was confirmed";
    reaper.reaped(app);
    const long took_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - closed_at)
                                               .count());
    slowest_exit_ms = std::max(slowest_exit_ms, took_ms);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // Every download's child was stopped and reaped before the program ended.
    for (const pid_t child : children) {
      EXPECT_NE(kill(child, 0), 0) << "yt-dlp " << child << " outlived the program";
    }
  }
  RecordProperty("slowest_exit_ms", std::to_string(slowest_exit_ms));
  XCloseDisplay(display);
}

} // namespace
} // namespace tolvane::testing_program
