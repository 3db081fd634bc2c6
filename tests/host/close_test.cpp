// Closing the real program while a download runs: the page asks first, and quitting ends the
// process with status 0 and the yt-dlp child it started stopped with it.
#include <csignal>

#include "program_harness.h"

namespace tolvane::testing_program {
namespace {

using namespace std::chrono_literals;

TEST(CloseTest, ClosingWhileDownloadingAsksAndQuittingStopsTheChild) {
  const ProgramFolder folder("tolvane-close");
  SilentServer server;
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hang";

  const pid_t app = spawn({folder.program().string()});
  // A failed check must not leave the program running with the test's output open.
  Reaper reaper;
  reaper.add(app);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = shown_window(display, app);
  ASSERT_NE(window, 0u) << "the program's window did not appear";

  // Type the address into the focused field and press Enter, as a user would.
  const std::string id = std::to_string(window);
  ASSERT_TRUE(start_download(app, id, url, 0)) << "the download never started a yt-dlp child";
  const std::vector<pid_t> children = yt_dlp_downloads(app);
  ASSERT_FALSE(children.empty());
  const pid_t ytdlp = children.front();
  reaper.add(ytdlp);

  send_close_request(display, window);
  int status = -1;
  // The question takes the keyboard with 继续下载 focused: the quit is 取消下载并退出, chosen.
  ASSERT_TRUE(answer_until_exit(display, window, [&] {
    return waitpid(app, &status, WNOHANG) == app;
  })) << "the program did not end after the quit was confirmed";
  reaper.reaped(app);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The child was stopped and reaped by the program before it ended.
  EXPECT_NE(kill(ytdlp, 0), 0) << "yt-dlp " << ytdlp << " outlived the program";
  XCloseDisplay(display);
}

} // namespace
} // namespace tolvane::testing_program
