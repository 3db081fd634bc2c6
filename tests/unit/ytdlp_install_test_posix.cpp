// The facts this system gives about real files: pipx's and pip --user's layouts in a home of the
// test's own, a release file that updates itself, and the machine's packaged yt-dlp.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "download/ytdlp_install.h"
#include "download/ytdlp_places.h"
#include "support/temp_dir.h"

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Creates the missing parent folders, so a case can name a deep path in an empty home. The stream
// is a temporary that closes at the end of its statement, so the content is written before the
// mode changes. The explicit chmod is needed because a new stream file gets no execute bit, and it
// sets the mode whatever the umask.
void write_file(const fs::path& file, const std::string& content, bool runnable = true) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  ::chmod(file.c_str(), runnable ? 0755 : 0644);
}

// Shared by the pipx and pip --user cases. The pipx case puts its own "#!" line in front, so there
// this one becomes the second line, a plain Python comment.
const std::string entry_script = "#!/usr/bin/python3\nimport sys\nfrom yt_dlp import main\n";

Settings in_home(const fs::path& home) {
  Settings s;
  s.ytdlp = "/usr/bin/yt-dlp";
  s.ytdlp_search.automatic = true;
  s.ytdlp_search.home = home.string();
  return s;
}

TEST(InstallFactsPosix, TheUsersOwnInstallsAreToldApart) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& home)> lay_out; // returns the yt-dlp to classify
    InstallKind kind;
  };
  const std::vector<Case> cases{
      {"pipx",
       [](const fs::path& home) {
         // The returned path is the same as in the pip --user case. Here it is a link into a venv
         // whose script names the venv's python.
         const fs::path venv = home / ".local/share/pipx/venvs/yt-dlp/bin/yt-dlp";
         write_file(venv, "#!" + (venv.parent_path() / "python").string() + "\n" + entry_script);
         fs::create_directories(home / ".local/bin");
         fs::create_symlink(venv, home / ".local/bin/yt-dlp");
         return home / ".local/bin/yt-dlp";
       },
       InstallKind::pipx},
      {"pip --user",
       [](const fs::path& home) {
         fs::create_directories(home / ".local/lib/python3.11/site-packages/yt_dlp");
         write_file(home / ".local/bin/yt-dlp", entry_script);
         return home / ".local/bin/yt-dlp";
       },
       InstallKind::pip_user},
      {"zipapp in the data folder",
       [](const fs::path& home) {
         // The length is spelled out: 23 bytes for the "#!" line with its newline, then the 4
         // bytes of the zip signature, 27 in all. Change it together with the text.
         write_file(home / "data/yt-dlp", std::string("#!/usr/bin/env python3\nPK\x03\x04", 27));
         return home / "data/yt-dlp";
       },
       InstallKind::standalone},
      {"a script of unknown origin",
       [](const fs::path& home) {
         write_file(home / "tools/yt-dlp", "#!/bin/sh\necho 2025.04.30\n");
         return home / "tools/yt-dlp";
       },
       InstallKind::unknown},
  };
  // Each case gets a folder of its own, because two layouts put different things at
  // .local/bin/yt-dlp.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("tolvane-install");
    const fs::path ytdlp = c.lay_out(dir.path());
    EXPECT_EQ(classify_install(install_facts(ytdlp.string(), in_home(dir.path()))), c.kind);
  }
}

// scripts/setup installs Debian's package: dpkg knows its file.
TEST(InstallFactsPosix, TheSystemsPackagedYtdlpIsAPackage) {
  // A machine without the package fails here instead of skipping the test.
  ASSERT_TRUE(fs::exists("/usr/bin/yt-dlp") && fs::exists("/usr/bin/dpkg-query"))
      << "scripts/setup installs Debian's yt-dlp package";
  TempDir home("tolvane-install");
  EXPECT_EQ(classify_install(install_facts("/usr/bin/yt-dlp", in_home(home.path()))),
            InstallKind::debian_package);
}

TEST(YtdlpCandidatesPosix, OnlyFilesThatCanRunAreCandidatesBesideTheBuildsPath) {
  TempDir dir("tolvane-places");
  write_file(dir.path() / "home/.local/bin/yt-dlp", "#!/bin/sh\n", false); // not runnable
  write_file(dir.path() / "data/yt-dlp", "#!/bin/sh\n");
  write_file(dir.path() / "bin/yt-dlp", "#!/bin/sh\n");
  Settings s = in_home(dir.path() / "home");
  // This file is never created, yet the path is expected in the list: the configured place is not
  // held to the rule that a candidate must be able to run.
  s.ytdlp = (dir.path() / "gone/yt-dlp").string();
  s.ytdlp_search.data_folder = (dir.path() / "data").string();
  s.ytdlp_search.search_path =
      (dir.path() / "nothing").string() + ":" + (dir.path() / "bin").string();
  // The comparison covers order too: data folder, configured path, then the search path, whose
  // missing first folder adds nothing.
  EXPECT_EQ(ytdlp_candidates(s),
            (std::vector<YtdlpCandidate>{
                {(dir.path() / "data/yt-dlp").string(), YtdlpPlace::data_folder},
                {s.ytdlp, YtdlpPlace::configured},
                {(dir.path() / "bin/yt-dlp").string(), YtdlpPlace::search_path},
            }));
}

} // namespace
} // namespace tolvane::download
