// What starting a child costs: download::run_captured (fork, the keeper, its clone and exec of
// the program) for /bin/true, beside the floor of posix_spawn and waitpid of the same program.
// Both run with 256 MB of touched heap in this process, as a window with a long history has:
// a fork copies the page tables of all of it.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "download/process.h"

extern char** environ;

namespace {

constexpr std::size_t heap_bytes = 256u << 20;

const char* touched_heap() {
  static const std::unique_ptr<char[]> heap = [] {
    auto h = std::make_unique<char[]>(heap_bytes);
    std::memset(h.get(), 1, heap_bytes);
    return h;
  }();
  return heap.get();
}

void Floor_PosixSpawnTrue(benchmark::State& state) {
  benchmark::DoNotOptimize(touched_heap());
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(Floor_PosixSpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void RunCapturedTrue(benchmark::State& state) {
  benchmark::DoNotOptimize(touched_heap());
  for (auto _ : state) {
    const auto run = tolvane::download::run_captured({"/bin/true"}, std::chrono::seconds(10));
    benchmark::DoNotOptimize(run.status);
  }
}
BENCHMARK(RunCapturedTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
