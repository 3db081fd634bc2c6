// Preloaded into the real program by the exit test (LD_PRELOAD), never part of it: a static
// object that says on standard error that it is there, and in its destructor that the process ran
// its static destructors and how many threads still ran then. A program that ends by _exit never
// gets to the second.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

struct ExitWitness {
  // The program's own children (WebKit's processes, yt-dlp) are not witnessed.
  ExitWitness() {
    ::unsetenv("LD_PRELOAD");
    say("exit-witness: loaded\n");
  }

  ~ExitWitness() {
    std::error_code ec;
    std::size_t threads = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++threads;
    }
    const std::string line = "exit-witness: static destructors ran with " +
                             std::to_string(threads) + " threads running\n";
    say(line);
  }

  static void say(const std::string& line) {
    [[maybe_unused]] const auto written = ::write(2, line.data(), line.size());
  }
};

ExitWitness witness;

} // namespace
