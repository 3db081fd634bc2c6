#include "download/process.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string python = "/usr/bin/python3";

std::vector<std::string> py(const std::string& code, std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{python, "-c", code};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

class TempDir {
public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-process-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Dead means gone, or a zombie left for a reaper that this container may not run.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0) {
    return true;
  }
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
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

const Runner runners[] = {{"captured", run_captured_out}, {"streaming", run_streaming_out}};

class RunnerTest : public testing::TestWithParam<Runner> {
protected:
  static void SetUpTestSuite() { ::setenv("TOLVANE_PROCESS_TEST_MARK", "mark 标记", 1); }
};

TEST_P(RunnerTest, ArgumentsReachTheChildUnchanged) {
  const std::vector<std::string> args{"a b",
                                      "|",
                                      "%(title)s.%(ext)s",
                                      "^",
                                      "*",
                                      "[x]",
                                      "\"q\"",
                                      "'s'",
                                      "中文 标题",
                                      "",
                                      "$HOME",
                                      "`id`",
                                      "a;b&c",
                                      "back\\slash\\",
                                      "-x",
                                      ">out"};
  const std::string printed =
      GetParam().run(py("import sys, json; print(json.dumps(sys.argv[1:]))", args));
  EXPECT_EQ(nlohmann::json::parse(printed).get<std::vector<std::string>>(), args);
}

struct Property {
  const char* name;
  std::string code;
  std::string expected;
};

// What every child finds around itself.
TEST_P(RunnerTest, ChildInheritsOnlyWhatItShould) {
  // A descriptor opened without close-on-exec, as a library might: it must not reach the child.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  const std::vector<Property> properties{
      {"stdin_is_null_device", "import sys; print(repr(sys.stdin.read()))", "''\n"},
      {"no_other_descriptors",
       "import os\n"
       "def is_open(fd):\n"
       "  try:\n"
       "    os.fstat(fd); return True\n"
       "  except OSError:\n"
       "    return False\n"
       "print([fd for fd in range(3, 1024) if is_open(fd)])",
       "[]\n"},
      {"own_process_group",
       "import os; print(os.getpgid(0) == os.getpid(), os.getpgid(0) != " +
           std::to_string(::getpgrp()) + ")",
       "True True\n"},
      {"working_directory", "import os; print(os.getcwd())", std::string(cwd) + "\n"},
      {"environment", "import os; print(os.environ['TOLVANE_PROCESS_TEST_MARK'])", "mark 标记\n"},
  };
  for (const auto& property : properties) {
    EXPECT_EQ(GetParam().run(py(property.code)), property.expected) << property.name;
  }
  ::close(stray);
}

struct StatusCase {
  const char* name;
  std::string code;
  int status;
};

TEST_P(RunnerTest, ExitStatusComesBack) {
  const std::vector<StatusCase> cases{
      {"zero", "pass", 0},
      {"three", "import sys; sys.exit(3)", 3},
      {"signal", "import os, signal; os.kill(os.getpid(), signal.SIGKILL)", 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    const int captured = run_captured(py(c.code), 30s).status;
    const int streamed = run_streaming(py(c.code), [](std::string_view) {});
    EXPECT_EQ(captured, c.status) << c.name;
    EXPECT_EQ(streamed, c.status) << c.name;
  }
}

TEST_P(RunnerTest, UnstartableProgramIsAReadableError) {
  TempDir dir;
  const auto plain = dir.path() / "plain file";
  std::ofstream(plain) << "echo hi\n";
  const auto no_shebang = dir.path() / "script without interpreter";
  std::ofstream(no_shebang) << "echo hi > " << (dir.path() / "ran").string() << "\n";
  fs::permissions(no_shebang, fs::perms::owner_all);
  struct Case {
    std::string program;
    std::string reason;
  };
  const std::vector<Case> cases{
      {(dir.path() / "missing").string(), "No such file or directory"},
      {dir.path().string(), "Permission denied"},
      {plain.string(), "Permission denied"},
      // No shell steps in for a file the kernel cannot run.
      {no_shebang.string(), "Exec format error"},
      // Not looked up on the search path.
      {"python3", "No such file or directory"},
  };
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
  const auto run = run_captured(py("import sys\n"
                                   "sys.stdout.buffer.write(b'a\\r\\nb\\xff\\rc\\xe4\\xb8\\xad')\n"
                                   "sys.stderr.buffer.write(b'err \\xe4\\xb8')\n"
                                   "sys.exit(1)"),
                                30s);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "a\nb\nc中");
  EXPECT_FALSE(run.out_cut);
  EXPECT_EQ(run.out_tail, "a\nb\nc中");
  EXPECT_EQ(run.err_tail, "err ");
}

struct KeepCase {
  const char* name;
  std::string code; // prints to both streams
  CaptureLimits keep;
  std::size_t out_bytes, out_tail_bytes, err_tail_bytes;
  bool cut;
};

class CapturedKeepTest : public testing::TestWithParam<KeepCase> {};

// Only the start of standard output and the end of each stream are kept, cut between characters.
TEST_P(CapturedKeepTest, KeepsStartAndEnd) {
  const auto& c = GetParam();
  const auto run = run_captured(py(c.code), 60s, c.keep);
  // The child prints numbered characters: the kept parts must be exactly the start and the end.
  const auto full = run_captured(py(c.code), 60s, {std::size_t{1} << 30, std::size_t{1} << 30});
  ASSERT_FALSE(full.out_cut);
  EXPECT_EQ(run.out_cut, c.cut);
  EXPECT_EQ(run.out.size(), c.out_bytes);
  EXPECT_EQ(run.out_tail.size(), c.out_tail_bytes);
  EXPECT_EQ(run.err_tail.size(), c.err_tail_bytes);
  EXPECT_EQ(run.out, full.out.substr(0, run.out.size()));
  EXPECT_EQ(run.out_tail, full.out.substr(full.out.size() - run.out_tail.size()));
  EXPECT_EQ(run.err_tail, full.err_tail.substr(full.err_tail.size() - run.err_tail.size()));
}

const std::string wide_printer = "import sys\n"
                                 "for i in range(20000):\n"
                                 "  sys.stdout.write(str(i % 10) + '中')\n"
                                 "  sys.stderr.write('文' + str(i % 7))\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CapturedKeepTest,
    testing::Values(
        // 4 bytes per step: 1000 bytes hold 250 steps; the last 102 bytes begin inside a character
        // of standard output (100 kept) and on a digit of standard error (101 kept).
        KeepCase{"small_limits", wide_printer, {1000, 102}, 1000, 100, 101, true},
        KeepCase{"mid_character_head", wide_printer, {1002, 100}, 1001, 100, 100, true},
        KeepCase{"default_limits_big_output",
                 "import sys\nsys.stdout.write('x' * (5 << 20))\nsys.stderr.write('y' * (3 << 20))",
                 {},
                 std::size_t{1} << 20,
                 std::size_t{8} << 10,
                 std::size_t{8} << 10,
                 true},
        KeepCase{"fits", "print('ok')", {}, 3, 3, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
  const char* name;
  std::string tail; // what the child does after writing its pid and starting a grandchild
};

class TimeLimitTest : public testing::TestWithParam<LimitCase> {};

// At the limit the child and everything it started are killed, whatever state it is in.
TEST_P(TimeLimitTest, KillsTheWholeGroup) {
  TempDir dir;
  const auto pids = dir.path() / "pids";
  const std::string code = "import os, subprocess, sys, time\n"
                           "g = subprocess.Popen(['/bin/sleep', '60'])\n"
                           "with open(sys.argv[1], 'w') as f:\n"
                           "  f.write('%d %d' % (os.getpid(), g.pid))\n" +
                           GetParam().tail;
  EXPECT_THROW(run_captured(py(code, {pids.string()}), 2s), TimeLimitExceeded);
  std::istringstream in(read_file(pids));
  pid_t child = 0;
  pid_t grandchild = 0;
  in >> child >> grandchild;
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(process_gone(child));
  // SIGKILL to the group is delivered before kill() returns; the zombie check covers the rest.
  for (int i = 0; i < 500 && !process_gone(grandchild); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(process_gone(grandchild));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeLimitTest,
    testing::Values(LimitCase{"silent", "time.sleep(60)"},
                    LimitCase{"output_closed", "os.close(1); os.close(2); time.sleep(60)"},
                    LimitCase{"endless_output", "while True:\n  sys.stdout.write('x' * 65536)\n"
                                                "  sys.stderr.write('y' * 65536)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StreamingRunTest, JoinsBothStreamsInOrder) {
  std::vector<std::string> lines;
  const int status = run_streaming(py("import sys\n"
                                      "for i in range(3):\n"
                                      "  sys.stdout.write('out%d\\n' % i); sys.stdout.flush()\n"
                                      "  sys.stderr.write('err%d\\r\\n' % i); sys.stderr.flush()\n"
                                      "sys.stdout.write('last')"),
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
  run_streaming(py("import os, sys, time\n"
                   "print('first', flush=True)\n"
                   "for _ in range(3000):\n"
                   "  if os.path.exists(sys.argv[1]):\n"
                   "    print('saw go'); sys.exit(0)\n"
                   "  time.sleep(0.01)\n"
                   "print('gave up')",
                   {go.string()}),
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
  const int status = run_streaming(py("import os, sys, time\n"
                                      "print('closing', flush=True)\n"
                                      "os.close(1); os.close(2)\n"
                                      "time.sleep(1)\n"
                                      "open(sys.argv[1], 'w').close()\n"
                                      "os._exit(7)",
                                      {marker.string()}),
                                   [](std::string_view) {});
  EXPECT_EQ(status, 7);
  EXPECT_TRUE(fs::exists(marker));
}

TEST(StreamingRunTest, AFailingReaderStopsTheChild) {
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  EXPECT_THROW(run_streaming(py("import os, sys, time\n"
                                "open(sys.argv[1], 'w').write(str(os.getpid()))\n"
                                "print('line', flush=True)\n"
                                "time.sleep(60)",
                                {pid_file.string()}),
                             [](std::string_view) { throw std::runtime_error("reader failed"); }),
               std::runtime_error);
  EXPECT_TRUE(process_gone(std::stoi(read_file(pid_file))));
}

} // namespace
} // namespace tolvane::download
