// The program as installed: the install tree (cmake --install with DESTDIR), its launcher and
// metainfo as the desktop's validators read them, and the installed program keeping the user's
// files in $XDG_DATA_HOME/io.github.tolvane.Tolvane while its own folder stays untouched.
//
// By default the build tree is installed into a temporary DESTDIR. With TOLVANE_INSTALLED_ROOT
// set ("/" for the package installed with apt), that root is checked instead; with
// TOLVANE_FAKE_SCENARIO also set (the package built with the fake yt-dlp compiled in, which
// replays the scenario.json beside it), one download runs through the installed program.
#include <cstdlib>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "program_harness.h"

namespace tolvane::testing_program {
namespace {

using namespace std::chrono_literals;
const std::string app_id = "io.github.tolvane.Tolvane";

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The files of the tree below root, as paths relative to it.
std::set<std::string> files_under(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) {
      out.insert(fs::relative(e.path(), root).string());
    }
  }
  return out;
}

class InstalledTest : public ::testing::Test {
protected:
  void SetUp() override {
    scratch_ = fs::temp_directory_path() / ("tolvane-installed-" + std::to_string(::getpid()));
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    root_ = env("TOLVANE_INSTALLED_ROOT");
    if (root_.empty()) {
      root_ = scratch_ / "root";
      ASSERT_EQ(run({"/usr/bin/env", "DESTDIR=" + root_.string(), "cmake", "--install",
                     TOLVANE_BINARY_DIR, "--prefix", "/usr"}),
                0);
    }
    prefix_ = root_ / "usr";
  }
  void TearDown() override {
    std::error_code ec;
    if (env("TOLVANE_INSTALLED_ROOT").empty()) {
      fs::permissions(prefix_ / "bin", fs::perms::owner_all, ec);
    }
    fs::remove_all(scratch_, ec);
  }

  fs::path scratch_, root_, prefix_;
};

TEST_F(InstalledTest, TreeHoldsTheProgramPageLauncherIconsAndMetainfo) {
  const std::set<std::string> expected = {
      "bin/tolvane",
      "share/tolvane/ui.html",
      "share/applications/" + app_id + ".desktop",
      "share/metainfo/" + app_id + ".metainfo.xml",
      "share/icons/hicolor/48x48/apps/" + app_id + ".png",
      "share/icons/hicolor/128x128/apps/" + app_id + ".png",
      "share/icons/hicolor/256x256/apps/" + app_id + ".png",
      "share/icons/hicolor/scalable/apps/" + app_id + ".svg",
      "share/doc/tolvane/copyright",
      "share/doc/tolvane/changelog.gz",
  };
  const std::set<std::string> found = files_under(prefix_);
  for (const std::string& f : expected) {
    EXPECT_TRUE(found.count(f)) << f << " is not installed";
  }
  if (env("TOLVANE_INSTALLED_ROOT").empty()) {
    EXPECT_EQ(found, expected) << "the install tree holds more than the program's files";
  }
  // Each icon is a PNG of its size.
  for (const int size : {48, 128, 256}) {
    const std::string png =
        read_all(prefix_ / "share/icons/hicolor" /
                 (std::to_string(size) + "x" + std::to_string(size)) / "apps" / (app_id + ".png"));
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    const auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) |
             (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) |
             static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(be32(16), size);
    EXPECT_EQ(be32(20), size);
  }
  EXPECT_EQ(run({"/usr/bin/desktop-file-validate",
                 (prefix_ / "share/applications" / (app_id + ".desktop")).string()}),
            0);
  EXPECT_EQ(run({"/usr/bin/appstreamcli", "validate", "--no-net",
                 (prefix_ / "share/metainfo" / (app_id + ".metainfo.xml")).string()}),
            0);
}

TEST_F(InstalledTest, InstalledProgramKeepsTheHistoryInTheUsersDataFolder) {
  const bool own_tree = env("TOLVANE_INSTALLED_ROOT").empty();
  const fs::path program = prefix_ / "bin" / "tolvane";
  const fs::path data_home = scratch_ / "data";
  const fs::path history = data_home / app_id / "history.json";
  const std::string old_list =
      R"([{"file":"旧.mp4","size":"1.0 MB","time":"09:00","folder":"/tmp","path":"/tmp/旧.mp4"}])";
  if (own_tree) {
    // A list kept beside the executable by an earlier, portable use is carried over.
    std::ofstream(prefix_ / "bin" / "history.json") << old_list;
    // The program's own folder is read-only, as a package puts it.
    fs::permissions(prefix_ / "bin", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  }
  const auto before = files_under(prefix_);

  ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  ::setenv("HOME", (scratch_ / "home").c_str(), 1);
  fs::create_directories(scratch_ / "home");
  const fs::path scenario = env("TOLVANE_FAKE_SCENARIO");
  if (!scenario.empty()) {
    std::ofstream(scenario) << nlohmann::json{
        {"probe", {{"steps", {{{"out", "|42|1280x720|装好 视频\n"}}}}, {"exit", 0}}},
        {"download",
         {{"steps",
           {{{"out", "[download] Destination: {dir}/装好 视频.mp4\n"}},
            {{"create", "装好 视频.mp4"}, {"size", 4096}},
            {{"out", "[download] 100% of 4.00KiB in 00:00:01 at 4.00KiB/s\n"}}}},
          {"exit", 0}}},
        {"record", (scratch_ / "calls.jsonl")
                       .string()}}.dump();
  }

  const pid_t app = spawn({program.string()});
  Reaper reaper;
  reaper.add(app);
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = shown_window(display, app);
  ASSERT_NE(window, 0u) << "the program's window did not appear";

  if (own_tree) {
    ASSERT_TRUE(wait_until([&] { return fs::exists(history); }, 30s));
    EXPECT_EQ(read_all(history), old_list);
    EXPECT_EQ(read_all(prefix_ / "bin" / "history.json"), old_list); // copied, not moved
  }
  if (!scenario.empty()) {
    // Typed as a user does. The fake ends at once, so the start shows in its record of calls
    // rather than in a running child; keys typed before the page took the focus are lost, so
    // the address is typed again until a start takes.
    const fs::path calls = scratch_ / "calls.jsonl";
    bool started = false;
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
      const KeyboardTurn turn(60s);
      ASSERT_TRUE(turn.held());
      const std::string id = std::to_string(window);
      EXPECT_EQ(run({"/usr/bin/xdotool", "windowfocus", "--sync", id, "key", "ctrl+a"}), 0);
      EXPECT_EQ(run({"/usr/bin/xdotool", "key", "BackSpace"}), 0);
      EXPECT_EQ(run({"/usr/bin/xdotool", "type", "--delay", "1", "BV1ab2cd3ef4"}), 0);
      EXPECT_EQ(run({"/usr/bin/xdotool", "key", "Return"}), 0);
      started = wait_until([&] { return fs::exists(calls); }, 5s);
    }
    ASSERT_TRUE(started) << "the download never reached yt-dlp";
    ASSERT_TRUE(wait_until(
        [&] {
          std::ifstream in(history);
          const auto saved = nlohmann::json::parse(in, nullptr, false);
          return saved.is_array() && !saved.empty() &&
                 saved[0].value("file", "") == "装好 视频.mp4";
        },
        60s))
        << read_all(history);
    EXPECT_TRUE(fs::exists(scratch_ / "home" / "Desktop" / "B站下载" / "装好 视频.mp4"));
  }
  const auto close = [&](pid_t running, Window shown) {
    send_close_request(display, shown);
    int status = 0;
    EXPECT_TRUE(wait_until([&] { return ::waitpid(running, &status, WNOHANG) == running; }, 30s));
    reaper.reaped(running);
  };
  close(app, window);
  if (own_tree) {
    // Once only: the list the user has kept since is what the next start shows, not the old one
    // beside the executable again.
    const std::string later =
        R"([{"file":"后来.mp4","size":"1.0 MB","time":"10:00","folder":"/tmp","path":"/tmp/后来.mp4"}])";
    std::ofstream(history) << later;
    const pid_t again = spawn({program.string()});
    reaper.add(again);
    const Window shown = shown_window(display, again);
    ASSERT_NE(shown, 0u) << "the program's window did not appear the second time";
    close(again, shown);
    EXPECT_EQ(read_all(history), later);
  }
  XCloseDisplay(display);
  EXPECT_EQ(files_under(prefix_), before) << "the program wrote into its installed folder";
}

} // namespace
} // namespace tolvane::testing_program
