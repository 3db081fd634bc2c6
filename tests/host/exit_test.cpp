// How the real program ends: by _exit, so that no static destructor runs under a thread that is
// still running (a download's worker, the health check, GLib's and WebKit's own). A witness
// preloaded into the program tells on standard error whether the process ran its static
// destructors; closing with nothing running and quitting with a download running must both end
// with status 0, and with neither that nor a sanitizer's report.
#include <fcntl.h>

#include <fstream>
#include <iterator>

#include "program_harness.h"

namespace tolvane::testing_program {
namespace {

using namespace std::chrono_literals;

// The program with the witness preloaded and its standard error into a file.
pid_t spawn_witnessed(const fs::path& program, const fs::path& errors) {
  std::vector<std::string> env{std::string("LD_PRELOAD=") + TOLVANE_EXIT_WITNESS};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, 11) != "LD_PRELOAD=") {
      env.emplace_back(*e);
    }
  }
  std::vector<char*> envp;
  for (auto& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ExitCase {
  const char* name;
  bool downloading; // a download's yt-dlp waits on a silent server when the window closes
  friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
};

class ExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitTest, TheProgramEndsWithoutRunningStaticDestructors) {
  const ExitCase& c = GetParam();
  const ProgramFolder folder(std::string("tolvane-exit-") + c.name);
  const fs::path errors = folder.program().parent_path() / "stderr.txt";
  SilentServer server;
  const pid_t app = spawn_witnessed(folder.program(), errors);
  Reaper reaper;
  reaper.add(app);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = shown_window(display, app);
  ASSERT_NE(window, 0u) << "the program's window did not appear";
  if (c.downloading) {
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/hang";
    ASSERT_TRUE(start_download(app, std::to_string(window), url, 0));
    for (const pid_t child : yt_dlp_downloads(app)) {
      reaper.add(child);
    }
  }

  send_close_request(display, window);
  int status = -1;
  const auto ended = [&] { return waitpid(app, &status, WNOHANG) == app; };
  // With a download running the page asks first; the answer is 取消下载并退出, chosen.
  ASSERT_TRUE(c.downloading ? answer_until_exit(display, window, ended) : wait_until(ended, 30s))
      << "the program did not end";
  reaper.reaped(app);
  XCloseDisplay(display);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string said = read_all(errors);
  // The witness was there to see it, and saw no static destructor run.
  EXPECT_NE(said.find("exit-witness: loaded"), std::string::npos) << said;
  EXPECT_EQ(said.find("static destructors ran"), std::string::npos) << said;
  EXPECT_EQ(said.find("Sanitizer"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitTest,
                         ::testing::Values(ExitCase{"NothingRunning", false},
                                           ExitCase{"ADownloadRunning", true}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
} // namespace tolvane::testing_program
