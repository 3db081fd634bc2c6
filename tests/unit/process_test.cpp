// The child-process runner against real children (tests/child's test child): arguments, what a
// child inherits, exit statuses, start failures, what is kept of the output, the time limit, and
// the streamed lines. The cases that differ between platforms are in process_test_posix.cpp and
// process_test_win32.cpp.
#include "download/process.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"
#include "support/test_os.h"
#include "text/path_utf8.h"
#include "unit/process_test.h"

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace process_cases;
using testing_support::TempDir;

// The test child with these steps.
std::vector<std::string> child(std::vector<std::string> steps) {
  steps.insert(steps.begin(), testing_support::test_child_program());
  return steps;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Gone at once, or after the moments a kill of a process not waited for may take to reach it.
bool gone_soon(unsigned long long pid) {
  for (int i = 0; i < 500 && !testing_support::process_gone(pid); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return testing_support::process_gone(pid);
}

// Both runners, seen as "run this and give me what it printed".
struct Runner {
  const char* name;
  std::string (*run)(const std::vector<std::string>& argv);
};

std::string run_captured_out(const std::vector<std::string>& argv) {
  return run_captured(argv, 30s).out;
}

std::string run_streaming_out(const std::vector<std::string>& argv) {
  std::string text;
  run_streaming(argv, [&](std::string_view line) { (text += line) += '\n'; });
  return text;
}

void PrintTo(const Runner& runner, std::ostream* os) {
  *os << runner.name;
}

const Runner runners[] = {{"captured", run_captured_out}, {"streaming", run_streaming_out}};

const std::string environment_mark = "mark 标记 🎬";

class RunnerTest : public testing::TestWithParam<Runner> {
protected:
  static void SetUpTestSuite() {
    testing_support::set_environment("TOLVANE_PROCESS_TEST_MARK", environment_mark);
  }
};

// What a shell, a template engine or the Windows C runtime's splitting would take for its own.
TEST_P(RunnerTest, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args{"a b",
                                      "|",
                                      "%(title)s.%(ext)s",
                                      "%PATH%",
                                      "100%",
                                      "^",
                                      "*",
                                      "[x]",
                                      "\"q\"",
                                      "\"",
                                      "\"\"",
                                      "'s'",
                                      "中文 标题",
                                      "🎬😀 emoji",
                                      "",
                                      " ",
                                      " leading and trailing ",
                                      "\ttab",
                                      "line\nbreak",
                                      "$HOME",
                                      "`id`",
                                      "a;b&c",
                                      "back\\slash\\",
                                      "trailing backslashes\\\\",
                                      "\\",
                                      "\\\"",
                                      "a\\\\\"b",
                                      "C:\\Program Files\\",
                                      "-x",
                                      ">out",
                                      "<in"};
  std::vector<std::string> argv = child({"args"});
  argv.insert(argv.end(), args.begin(), args.end());
  const std::string printed = GetParam().run(argv);
  EXPECT_EQ(nlohmann::json::parse(printed).get<std::vector<std::string>>(), args);
}

// What every child finds around itself.
TEST_P(RunnerTest, ChildInheritsOnlyWhatItShould) {
  TempDir dir;
  const fs::path stray_path = dir.path() / "stray";
  std::ofstream(stray_path) << "opened by the test";
  // Opened so that children could inherit it, as a library might: it must not reach the child.
  const testing_support::InheritableFile stray(stray_path);
  std::vector<Property> properties{
      {"stdin_is_empty", {"stdin"}, "stdin: 0 bytes\n"},
      {"no_inherited_file",
       {"holds", std::to_string(stray.number()), text::utf8_from_path(stray_path)},
       "does not hold\n"},
      {"own_group", {"isolation", std::to_string(testing_support::own_process_id())}, "alone\n"},
      {"working_directory", {"cwd"}, text::utf8_from_path(fs::current_path()) + "\n"},
      {"environment", {"env", "TOLVANE_PROCESS_TEST_MARK"}, environment_mark + "\n"},
  };
  for (auto& property : platform_properties()) {
    properties.push_back(std::move(property));
  }
  for (const auto& property : properties) {
    EXPECT_EQ(GetParam().run(child(property.steps)), property.expected) << property.name;
  }
}

TEST_P(RunnerTest, ExitStatusComesBack) {
  std::vector<StatusCase> cases{
      {"zero", {"exit", "0"}, 0},
      {"three", {"exit", "3"}, 3},
      {"after_output", {"out", "some output\n", "err", "an error\n", "exit", "5"}, 5},
      {"no_exit_step", {}, 0},
      {"largest_byte", {"exit", "255"}, 255},
  };
  for (auto& c : platform_statuses()) {
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    EXPECT_EQ(run_captured(child(c.steps), 30s).status, c.status) << c.name;
    EXPECT_EQ(run_streaming(child(c.steps), [](std::string_view) {}), c.status) << c.name;
  }
}

TEST_P(RunnerTest, UnstartableProgramIsAReadableError) {
  TempDir dir;
  std::vector<Unstartable> cases{
      {dir.utf8("missing"), "No such file or directory"},
      {dir.utf8("缺少的 程序"), "No such file or directory"},
      {dir.utf8(), "Permission denied"},
      // Not looked up on the search path.
      {program_on_the_search_path(), "No such file or directory"},
  };
  for (auto& c : platform_unstartable(dir.path())) {
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    try {
      GetParam().run({c.program, "arg"});
      ADD_FAILURE() << c.program << " started";
    } catch (const StartFailed& e) {
      EXPECT_EQ(std::string(e.what()), c.program + ": " + c.reason);
    }
  }
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
}

INSTANTIATE_TEST_SUITE_P(Both, RunnerTest, testing::ValuesIn(runners),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CapturedRunTest, StreamsStayApartAndAreDecoded) {
  const auto run = run_captured(
      child({"out-hex", "610d0a62ff0d63e4b8ad", "err-hex", "65727220e4b8", "exit", "1"}), 30s);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "a\nb\nc中");
  EXPECT_FALSE(run.out_cut);
  EXPECT_EQ(run.out_tail, "a\nb\nc中");
  EXPECT_EQ(run.err_tail, "err ");
}

struct KeepCase {
  const char* name;
  std::vector<std::string> steps; // print to both streams
  CaptureLimits keep;
  std::size_t out_bytes, out_tail_bytes, err_tail_bytes;
  bool cut;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const KeepCase& c, std::ostream* os) {
  *os << c.name;
}

class CapturedKeepTest : public testing::TestWithParam<KeepCase> {};

// Only the start of standard output and the end of each stream are kept, cut between characters.
TEST_P(CapturedKeepTest, KeepsStartAndEnd) {
  const auto& c = GetParam();
  const auto run = run_captured(child(c.steps), 60s, c.keep);
  // The child prints numbered characters: the kept parts must be exactly the start and the end.
  const auto full = run_captured(child(c.steps), 60s, {std::size_t{1} << 30, std::size_t{1} << 30});
  ASSERT_FALSE(full.out_cut);
  EXPECT_EQ(run.out_cut, c.cut);
  EXPECT_EQ(run.out.size(), c.out_bytes);
  EXPECT_EQ(run.out_tail.size(), c.out_tail_bytes);
  EXPECT_EQ(run.err_tail.size(), c.err_tail_bytes);
  EXPECT_EQ(run.out, full.out.substr(0, run.out.size()));
  EXPECT_EQ(run.out_tail, full.out.substr(full.out.size() - run.out_tail.size()));
  EXPECT_EQ(run.err_tail, full.err_tail.substr(full.err_tail.size() - run.err_tail.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapturedKeepTest,
    testing::Values(
        // 4 bytes per round: 1000 bytes hold 250 rounds; the last 102 bytes begin inside a
        // character of standard output (100 kept) and on a digit of standard error (101 kept).
        KeepCase{"small_limits", {"numbered", "20000"}, {1000, 102}, 1000, 100, 101, true},
        KeepCase{"mid_character_head", {"numbered", "20000"}, {1002, 100}, 1001, 100, 100, true},
        KeepCase{"default_limits_big_output",
                 {"fill", "out", std::to_string(5 << 20), "x", "fill", "err",
                  std::to_string(3 << 20), "y"},
                 {},
                 std::size_t{1} << 20,
                 std::size_t{8} << 10,
                 std::size_t{8} << 10,
                 true},
        KeepCase{"fits", {"out", "ok\n"}, {}, 3, 3, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
  const char* name;
  std::vector<std::string> tail; // what the child does after starting a grandchild
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.name;
}

class TimeLimitTest : public testing::TestWithParam<LimitCase> {};

// At the limit the child and everything it started are killed, whatever state it is in.
TEST_P(TimeLimitTest, KillsTheWholeGroup) {
  TempDir dir;
  const auto pids = dir.path() / "pids";
  std::vector<std::string> steps{"grandchild", text::utf8_from_path(pids)};
  steps.insert(steps.end(), GetParam().tail.begin(), GetParam().tail.end());
  EXPECT_THROW(run_captured(child(steps), 2s), TimeLimitExceeded);
  std::istringstream in(read_file(pids));
  unsigned long long child_pid = 0;
  unsigned long long grandchild = 0;
  in >> child_pid >> grandchild;
  ASSERT_GT(child_pid, 0u);
  ASSERT_GT(grandchild, 0u);
  EXPECT_TRUE(testing_support::process_gone(child_pid));
  EXPECT_TRUE(gone_soon(grandchild));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLimitTest,
    testing::Values(LimitCase{"silent", {"sleep", "60000"}},
                    // The grandchild holds the output open: only the limit ends the wait.
                    LimitCase{"output_closed", {"close", "sleep", "60000"}},
                    LimitCase{"endless_output", {"flood", "both"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamingRunTest, JoinsBothStreamsInOrder) {
  std::vector<std::string> lines;
  const int status =
      run_streaming(child({"out", "out0\n", "err", "err0\r\n", "out", "out1\n", "err", "err1\r\n",
                           "out", "out2\n", "err", "err2\r\n", "out", "last"}),
                    [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(status, 0);
  EXPECT_THAT(lines, testing::ElementsAre("out0", "err0", "out1", "err1", "out2", "err2", "last"));
}

// The child goes on only after the reader has seen its first line; a reader that collected the
// output first would make it give up waiting.
TEST(StreamingRunTest, HandsOverEachLineAsItArrives) {
  TempDir dir;
  const auto go = dir.path() / "go";
  std::vector<std::string> lines;
  run_streaming(child({"out", "first\n", "wait-for", text::utf8_from_path(go), "30000"}),
                [&](std::string_view line) {
                  lines.emplace_back(line);
                  if (line == "first") {
                    std::ofstream(go) << "go";
                  }
                });
  EXPECT_THAT(lines, testing::ElementsAre("first", "saw go"));
}

// The stream ending is not the child ending: it is waited for however long it takes.
TEST(StreamingRunTest, WaitsForAChildThatClosedItsOutput) {
  TempDir dir;
  const auto marker = dir.path() / "finished";
  std::vector<std::string> lines;
  const int status = run_streaming(child({"out", "closing\n", "close", "sleep", "1000", "touch",
                                          text::utf8_from_path(marker), "exit", "7"}),
                                   [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(status, 7);
  EXPECT_THAT(lines, testing::ElementsAre("closing"));
  EXPECT_TRUE(fs::exists(marker));
}

// The child's exit ends the run, not the end of its output: a grandchild that holds the stream
// open (here for a minute) cannot hold the download. Whether it is still there when the run is over
// is the platform's: Windows' job ends it, POSIX leaves it to its own end.
TEST(StreamingRunTest, EndsWithTheChildWhileAGrandchildHoldsTheOutput) {
  TempDir dir;
  const auto pids = dir.path() / "pids";
  std::vector<std::string> lines;
  const int status =
      run_streaming(child({"grandchild", text::utf8_from_path(pids), "out", "done\n", "exit", "3"}),
                    [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(status, 3);
  EXPECT_THAT(lines, testing::ElementsAre("done"));
  std::istringstream in(read_file(pids));
  unsigned long long child_pid = 0;
  unsigned long long grandchild = 0;
  in >> child_pid >> grandchild;
  ASSERT_GT(grandchild, 0u);
  if (process_cases::grandchild_ends_with_the_run()) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!testing_support::process_gone(grandchild) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(testing_support::process_gone(grandchild));
  } else {
    EXPECT_FALSE(testing_support::process_gone(grandchild));
  }
}

// What the child wrote before a stop still reaches the reader: here "last" is in the pipe, unread,
// when the stop is asked for.
TEST(StreamingRunTest, AStopStillReadsWhatTheChildHadWritten) {
  TempDir dir;
  const auto go = dir.path() / "go";
  const auto written = dir.path() / "written";
  std::stop_source stop;
  std::vector<std::string> lines;
  const auto on_line = [&](std::string_view line) {
    lines.emplace_back(line);
    if (line == "first") {
      std::ofstream(go) << "go";
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (!fs::exists(written) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
      }
      stop.request_stop();
    }
  };
  EXPECT_THROW(
      run_streaming(child({"out", "first\n", "wait-for", text::utf8_from_path(go), "30000", "out",
                           "last\n", "touch", text::utf8_from_path(written), "sleep", "60000"}),
                    on_line, stop.get_token()),
      Cancelled);
  EXPECT_THAT(lines, testing::ElementsAre("first", "saw go", "last"));
}

TEST(StreamingRunTest, AFailingReaderStopsTheChild) {
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  EXPECT_THROW(run_streaming(child({"pidfile", text::utf8_from_path(pid_file), "out", "line\n",
                                    "sleep", "60000"}),
                             [](std::string_view) { throw std::runtime_error("reader failed"); }),
               std::runtime_error);
  EXPECT_TRUE(testing_support::process_gone(std::stoull(read_file(pid_file))));
}

} // namespace
} // namespace tolvane::download
