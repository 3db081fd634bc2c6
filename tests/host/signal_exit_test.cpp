// The real program under signals: asked to end (SIGTERM, SIGINT, SIGHUP) with a download running,
// it stops the download's yt-dlp and ends with status 0; killed outright (SIGKILL), it takes no
// chance to, and the child still dies with it (the kernel's parent-death signal), leaving no
// orphan. The download's yt-dlp is the real one, its probe hanging on a silent loopback server.
#include "download/journal.h"
#include "files/file_ops.h"
#include "program_harness.h"

namespace tolvane::testing_program {
namespace {

using namespace std::chrono_literals;

struct SignalCase {
  const char* name;
  int signal;
  bool polite; // the program may clean up and end with status 0
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class SignalExitTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalExitTest, NoDownloadChildOutlivesTheProgram) {
  const SignalCase& c = GetParam();
  const ProgramFolder folder(std::string("tolvane-signal-") + c.name);
  SilentServer server;
  const pid_t app = spawn({folder.program().string()});
  Reaper reaper;
  reaper.add(app);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = shown_window(display, app);
  ASSERT_NE(window, 0u) << "the program's window did not appear";
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hang";
  ASSERT_TRUE(start_download(app, std::to_string(window), url, 0));
  const std::vector<pid_t> children = yt_dlp_downloads(app);
  ASSERT_FALSE(children.empty());
  for (const pid_t child : children) {
    reaper.add(child);
  }

  ASSERT_EQ(::kill(app, c.signal), 0);
  int status = -1;
  ASSERT_TRUE(wait_until([&] { return waitpid(app, &status, WNOHANG) == app; }, 60s))
      << "the program did not end";
  reaper.reaped(app);
  XCloseDisplay(display);
  // The journal beside the history: emptied by a quit that ran its course; a killed program's
  // still lists its download, for the next start.
  const auto journal = download::parse_journal(files::read_whole_file(
      download::journal_file_beside((folder.program().parent_path() / "history.json").string())));
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->size(), c.polite ? 0u : 1u);
  if (c.polite) {
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Gone, not merely handed to init: a process that ended is not in the list of live ones.
  for (const pid_t child : children) {
    EXPECT_TRUE(wait_until([&] { return !testing_host::live_process(child); }, 30s))
        << "yt-dlp " << child << " outlived the program";
  }
}

// What yt-dlp starts (ffmpeg merging, or downloading for it) is no child of the program: killed
// outright, the program still takes it down. A yt-dlp beside the program stands in, with a sleep
// of its own as the grandchild.
TEST(KilledProgramTest, NoProcessOfTheDownloadOutlivesIt) {
  const ProgramFolder folder("tolvane-killed-group");
  const fs::path grandchild_file = folder.program().parent_path() / "grandchild";
  const fs::path script = folder.program().parent_path() / "yt-dlp";
  const std::string noted = grandchild_file.string();
  std::ofstream(script) << "#!/bin/sh\n"
                           "case \" $* \" in *\" --version \"*) echo 2099.12.31; exit 0;; esac\n"
                           "sleep 300 &\n"
                           "echo $! > '"
                        << noted << ".new' && mv '" << noted << ".new' '" << noted << "'\nwait\n";
  fs::permissions(script, fs::perms::owner_all);
  const pid_t app = spawn({folder.program().string()});
  Reaper reaper;
  reaper.add(app);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = shown_window(display, app);
  ASSERT_NE(window, 0u) << "the program's window did not appear";
  // A download started before the page asked for the start-up check (which chooses the yt-dlp
  // beside the program) runs the build's: that one is killed (its row fails) and the download
  // started again.
  std::vector<pid_t> children;
  const auto runs_the_script = [&](pid_t pid) {
    const auto p = testing_host::live_process(pid);
    return p && p->cmdline.find(script.string() + '\0') != std::string::npos;
  };
  for (int start = 0; start < 5 && !fs::exists(grandchild_file); ++start) {
    ASSERT_TRUE(wait_until([&] { return yt_dlp_downloads(app).empty(); }, 30s));
    ASSERT_TRUE(start_download(app, std::to_string(window),
                               "https://www.bilibili.com/video/BV1xx411c7mD", 0));
    children = yt_dlp_downloads(app);
    ASSERT_FALSE(children.empty());
    for (const pid_t child : children) {
      reaper.add(child);
      if (!runs_the_script(child)) {
        ::kill(child, SIGKILL);
      }
    }
    wait_until([&] { return fs::exists(grandchild_file); }, 5s);
  }
  ASSERT_TRUE(fs::exists(grandchild_file)) << "the yt-dlp beside the program never ran";
  const pid_t grandchild = std::stoi(files::read_whole_file(grandchild_file.string()));
  reaper.add(grandchild);

  ASSERT_EQ(::kill(app, SIGKILL), 0);
  ASSERT_TRUE(wait_until([&] { return waitpid(app, nullptr, WNOHANG) == app; }, 60s));
  reaper.reaped(app);
  XCloseDisplay(display);
  std::vector<pid_t> group = children;
  group.push_back(grandchild);
  for (const pid_t pid : group) {
    EXPECT_TRUE(wait_until([&] { return !testing_host::live_process(pid); }, 30s))
        << "process " << pid << " of the download outlived the program";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalExitTest,
    ::testing::Values(SignalCase{"Term", SIGTERM, true}, SignalCase{"Int", SIGINT, true},
                      SignalCase{"Hangup", SIGHUP, true}, SignalCase{"Kill", SIGKILL, false}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::testing_program
