// Where the program finds its page and keeps the user's files: beside the executable when it runs
// from a build or portable folder, under the prefix and the user's data folder when installed.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "config/program_paths.h"
#include "history/history_file.h"

namespace {

namespace fs = std::filesystem;
using tolvane::config::derive_paths;

// The table is written in POSIX paths; the Windows build has none of its cases.
#ifndef _WIN32
TEST(ProgramPaths, FollowTheLayoutTheProgramRunsFrom) {
  struct Case {
    const char* name;
    std::string folder;
    bool installed;
    std::string data, history, ui, icon, carried;
  };
  const std::string id = "io.github.tolvane.Tolvane";
  const std::vector<Case> cases = {
      {"build folder", "/src/build", false, "/src/build", "/src/build/history.json",
       "/src/build/ui.html", "", ""},
      {"portable folder", "/media/u/工具/Tolvane", false, "/media/u/工具/Tolvane",
       "/media/u/工具/Tolvane/history.json", "/media/u/工具/Tolvane/ui.html", "", ""},
      {"installed", "/usr/bin", true, "/home/u/.local/share/" + id,
       "/home/u/.local/share/" + id + "/history.json", "/usr/share/tolvane/ui.html",
       "/usr/share/icons/hicolor/256x256/apps/" + id + ".png", "/usr/bin/history.json"},
      {"installed under a prefix", "/opt/t/bin", true, "/home/u/.local/share/" + id,
       "/home/u/.local/share/" + id + "/history.json", "/opt/t/share/tolvane/ui.html",
       "/opt/t/share/icons/hicolor/256x256/apps/" + id + ".png", "/opt/t/bin/history.json"},
  };
  for (const Case& c : cases) {
    const auto p = derive_paths(c.folder, "/home/u/.local/share", c.installed);
    EXPECT_EQ(p.program_folder, c.folder) << c.name;
    EXPECT_EQ(p.data_folder, c.data) << c.name;
    EXPECT_EQ(p.history_file, c.history) << c.name;
    EXPECT_EQ(p.ui, c.ui) << c.name;
    EXPECT_EQ(p.icon, c.icon) << c.name;
    EXPECT_EQ(p.carried_history, c.carried) << c.name;
  }
}
#endif

class TempRoot : public testing::Test {
protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tolvane-paths-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path root_;
};

TEST_F(TempRoot, InstalledIsTheLayoutWithThePageUnderShare) {
  fs::create_directories(root_ / "prefix" / "bin");
  fs::create_directories(root_ / "prefix" / "share" / "tolvane");
  fs::create_directories(root_ / "build");
  std::ofstream(root_ / "build" / "ui.html") << "page";
  EXPECT_FALSE(tolvane::config::runs_installed((root_ / "prefix" / "bin").string()));
  std::ofstream(root_ / "prefix" / "share" / "tolvane" / "ui.html") << "page";
  EXPECT_TRUE(tolvane::config::runs_installed((root_ / "prefix" / "bin").string()));
  EXPECT_FALSE(tolvane::config::runs_installed((root_ / "build").string()));
}

TEST_F(TempRoot, HistoryBesideTheExecutableIsCarriedOverOnce) {
  using tolvane::history::carry_over_history_file;
  const fs::path old_file = root_ / "bin" / "history.json";
  const fs::path data = root_ / "data" / "io.github.tolvane.Tolvane" / "history.json";
  fs::create_directories(old_file.parent_path());

  // Nothing to carry: the data folder is made, no file appears.
  carry_over_history_file(old_file.string(), data.string());
  EXPECT_TRUE(fs::is_directory(data.parent_path()));
  EXPECT_FALSE(fs::exists(data));

  std::ofstream(old_file) << R"([{"file":"旧.mp4"}])";
  carry_over_history_file(old_file.string(), data.string());
  EXPECT_EQ(read(data), R"([{"file":"旧.mp4"}])");
  EXPECT_EQ(read(old_file), R"([{"file":"旧.mp4"}])"); // copied, never moved

  // Once the data folder has a list of its own, the old one never comes back over it.
  std::ofstream(data) << "[]";
  carry_over_history_file(old_file.string(), data.string());
  EXPECT_EQ(read(data), "[]");
}

} // namespace
