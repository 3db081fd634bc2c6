// The page's script engine in the real program: the web process runs the page without a JIT, so it
// holds no memory that is both writable and executable; a JIT asked for in the environment (someone
// debugging the page) is still had.
#include <cstdlib>
#include <sstream>

#include "program_harness.h"

namespace tolvane::testing_program {
namespace {

using namespace std::chrono_literals;

struct Mappings {
  int writable_executable_anonymous = 0; // where a JIT keeps the code it writes
  bool font = false;                     // a font file: the page has drawn text
};

Mappings mappings_of(pid_t pid) {
  Mappings found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    if (path.empty() && perms.find('w') != std::string::npos &&
        perms.find('x') != std::string::npos) {
      ++found.writable_executable_anonymous;
    }
    if (path.starts_with("/usr/share/fonts/")) {
      found.font = true;
    }
  }
  return found;
}

// The program started with JSC_useJIT as given (nullptr: not set), its web process's mappings once
// the page has drawn text.
Mappings web_process_mappings(const char* jsc_use_jit) {
  const ProgramFolder folder("tolvane-engine");
  if (jsc_use_jit != nullptr) {
    ::setenv("JSC_useJIT", jsc_use_jit, 1);
  } else {
    ::unsetenv("JSC_useJIT");
  }
  const pid_t app = spawn({folder.program().string()});
  ::unsetenv("JSC_useJIT");
  Reaper reaper;
  reaper.add(app);
  Display* display = XOpenDisplay(nullptr);
  EXPECT_NE(display, nullptr);
  Mappings seen;
  if (display == nullptr) {
    return seen;
  }
  const Window window = shown_window(display, app);
  EXPECT_NE(window, 0u) << "the program's window did not appear";
  pid_t web = 0;
  EXPECT_TRUE(wait_until(
      [&] {
        const std::vector<pid_t> found = children_running(app, "WebKitWebProcess");
        web = found.empty() ? 0 : found.front();
        return web != 0 && (seen = mappings_of(web)).font;
      },
      30s))
      << "the page drew no text (web process " << web << ")";
  if (window != 0) {
    send_close_request(display, window);
    int status = 0;
    if (wait_until([&] { return waitpid(app, &status, WNOHANG) == app; }, 20s)) {
      reaper.reaped(app);
    }
  }
  XCloseDisplay(display);
  return seen;
}

TEST(EngineTest, ThePageRunsWithoutAJitUnlessOneIsAskedFor) {
  struct Case {
    const char* jsc_use_jit;
    bool jit;
  };
  for (const Case c : {Case{nullptr, false}, Case{"0", false}, Case{"1", true}}) {
    SCOPED_TRACE(c.jsc_use_jit == nullptr ? "JSC_useJIT not set" : c.jsc_use_jit);
    const Mappings seen = web_process_mappings(c.jsc_use_jit);
    ASSERT_TRUE(seen.font);
    if (c.jit) {
      EXPECT_GT(seen.writable_executable_anonymous, 0);
    } else {
      EXPECT_EQ(seen.writable_executable_anonymous, 0);
    }
  }
}

} // namespace
} // namespace tolvane::testing_program
