// The same rule on Windows, in Windows paths: an installed program (the installer's
// %LOCALAPPDATA%\Programs\Tolvane\bin) keeps the user's files in %APPDATA%\Tolvane; a portable
// folder keeps them beside tolvane.exe.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/program_paths.h"

namespace {

using tolvane::config::derive_paths;

// Each row gives derive_paths a program folder and an installed flag, then compares the results as
// exact strings, so a forward slash or a doubled separator in a result fails the row.
TEST(ProgramPathsWindows, FollowTheLayoutTheProgramRunsFrom) {
  struct Case {
    const char* name;
    std::string folder;
    bool installed;
    // carried is empty for the portable row, where history already lies beside the program;
    // installed, it names history.json in bin, outside the data folder.
    std::string data, history, preferences, ui, carried;
  };
  const std::string roaming = R"(C:\Users\小明\AppData\Roaming)";
  const std::string programs = R"(C:\Users\小明\AppData\Local\Programs\Tolvane)";
  const std::vector<Case> cases = {
      {"portable folder", R"(E:\工具\Tolvane)", false, R"(E:\工具\Tolvane)",
       R"(E:\工具\Tolvane\history.json)", R"(E:\工具\Tolvane\preferences.json)",
       R"(E:\工具\Tolvane\ui.html)", ""},
      {"installed", programs + R"(\bin)", true, roaming + R"(\Tolvane)",
       roaming + R"(\Tolvane\history.json)", roaming + R"(\Tolvane\preferences.json)",
       programs + R"(\share\tolvane\ui.html)", programs + R"(\bin\history.json)"},
  };
  for (const Case& c : cases) {
    // roaming goes in for the portable row too, which must ignore it.
    const auto p = derive_paths(c.folder, roaming, c.installed);
    EXPECT_EQ(p.program_folder, c.folder) << c.name;
    EXPECT_EQ(p.data_folder, c.data) << c.name;
    EXPECT_EQ(p.history_file, c.history) << c.name;
    EXPECT_EQ(p.preferences_file, c.preferences) << c.name;
    EXPECT_EQ(p.ui, c.ui) << c.name;
    EXPECT_EQ(p.carried_history, c.carried) << c.name;
  }
}

} // namespace
