// What a screen reader finds in the real window: the accessibility tree, read over AT-SPI on a
// display and D-Bus session of the test's own (it starts itself again under xvfb-run and
// dbus-run-session), by
// tests/fixtures/atspi_tree.py. Each download row is a progress bar named by its title whose
// value text holds the percentage, speed and time left; finishes are announced in a polite live
// region; the history's buttons name their file.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>

#include <gmock/gmock.h>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

extern char** environ;

namespace tolvane::testing_host {
namespace {

using nlohmann::json;
using testing_support::FakeYtdlp;

class A11yTest : public HostTest {
protected:
  // The tree of this process as the reader prints it; null when it could not be read.
  json read_tree() {
    const std::string out = (dir_ / "tree.json").string();
    const std::string pid = std::to_string(::getpid());
    const char* argv[] = {"/usr/bin/python3", TOLVANE_FIXTURES_DIR "/atspi_tree.py", pid.c_str(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string err = (dir_ / "tree.err").string();
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    const int rc =
        posix_spawn(&child, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      return nullptr;
    }
    // The main loop keeps turning: the window answers the reader's questions.
    int status = 0;
    if (!spin_until([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return nullptr;
    }
    std::ifstream in(out);
    last_status_ = status;
    return json::parse(in, nullptr, false);
  }

  // What the reader said last time, for a failure's message.
  std::string reader_said() {
    std::ifstream err(dir_ / "tree.err");
    std::ifstream out(dir_ / "tree.json");
    const std::string e((std::istreambuf_iterator<char>(err)), {});
    std::string o((std::istreambuf_iterator<char>(out)), {});
    if (o.size() > 4000) {
      o.resize(4000);
    }
    return "status " + std::to_string(last_status_) + "; stderr: " + e + "; tree: " + o;
  }
  int last_status_ = 0;

  // Reads the tree until one node satisfies found (the tree follows the page a moment later).
  json find_node(const std::function<bool(const json&)>& found) {
    json node;
    spin_until(
        [&] {
          const json tree = read_tree();
          if (!tree.is_array()) {
            return false;
          }
          for (const json& n : tree) {
            if (found(n)) {
              node = n;
              return true;
            }
          }
          return false;
        },
        std::chrono::seconds(60));
    return node;
  }
};

bool contains(const json& n, const char* key, const std::string& part) {
  return n.contains(key) && n[key].is_string() &&
         n[key].get<std::string>().find(part) != std::string::npos;
}

TEST_F(A11yTest, RowsAndHistoryAreReadableByAScreenReader) {
  const std::string release = (dir_ / "release").string();
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"out", "|42|1280x720|读屏 测试\n"}}}}, {"exit", 0}}},
                      {"download",
                       {{"steps",
                         {{{"out", "[download] Destination: {dir}/读屏 测试.mp4\n"}},
                          {{"out", "[download]  45.3% of 10.00MiB at 1.50MiB/s ETA 00:06\n"}},
                          {{"wait_file", release}},
                          {{"create", "读屏 测试.mp4"}, {"size", 1048576}}}},
                        {"exit", 0}}}});
  open_window(fake.settings());
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = 'BV1ab2cd3ef4';"
                                  "document.querySelector('#outdir').value = " +
                                      json((dir_ / "out").string()).dump() +
                                      "; document.querySelector('#start').click(); return 1;")
                  .ok);
  ASSERT_TRUE(wait_for_page("document.querySelector('#rows .row .eta') && "
                            "document.querySelector('#rows .row .eta').textContent === '00:06'"));

  const json bar = find_node([](const json& n) {
    return n["role"] == "progress bar" && contains(n, "name", "读屏 测试");
  });
  ASSERT_FALSE(bar.is_null()) << "no progress bar named by the title in the tree: "
                              << reader_said();
  EXPECT_TRUE(contains(bar, "value_text", "1.50MiB/s")) << bar.dump();
  EXPECT_TRUE(contains(bar, "value_text", "00:06")) << bar.dump();
  EXPECT_TRUE(contains(bar, "value_text", "%")) << bar.dump();
  // The bar's value says the percentage once: the headline's own copy of it is left out.
  const std::string value = bar["value_text"];
  const std::string percent = value.substr(0, value.find('%') + 1);
  EXPECT_THAT(percent, testing::MatchesRegex("[0-9]+%")) << value;
  EXPECT_EQ(value.find('%', percent.size()), std::string::npos) << value;
  const json cancel = find_node([](const json& n) {
    return n["role"] == "push button" && contains(n, "name", "取消：读屏 测试");
  });
  EXPECT_FALSE(cancel.is_null()) << "the row's cancel button does not say which download";

  std::ofstream(release) << "go";
  const json announced = find_node([](const json& n) {
    return n["attrs"].is_object() && n["attrs"].value("live", "") == "polite" &&
           contains(n, "text", "读屏 测试：");
  });
  ASSERT_FALSE(announced.is_null()) << "the finish was not put in a polite live region";
  EXPECT_TRUE(contains(announced, "text", "下载完成")) << announced.dump();

  const json open_file = find_node([](const json& n) {
    return n["role"] == "push button" && contains(n, "name", "打开文件：读屏 测试.mp4");
  });
  EXPECT_FALSE(open_file.is_null()) << "the history's button does not name its file";
}

} // namespace
} // namespace tolvane::testing_host

// A display and a session bus of the test's own: the accessibility bus is announced on the
// display (AT_SPI_BUS), and windows of other tests on a shared display would join it.
int main(int argc, char** argv) {
  if (std::getenv("TOLVANE_PRIVATE_BUS") == nullptr) {
    ::setenv("TOLVANE_PRIVATE_BUS", "1", 1);
    ::unsetenv("NO_AT_BRIDGE");
    std::vector<char*> args = {const_cast<char*>("xvfb-run"),
                               const_cast<char*>("-a"),
                               const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1280x1024x24 -nolisten tcp"),
                               const_cast<char*>("/usr/bin/dbus-run-session"),
                               const_cast<char*>("--")};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    ::execv("/usr/bin/xvfb-run", args.data());
    std::perror("xvfb-run");
    return 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
