// The health check against a scripted yt-dlp and a search path of POSIX folders, executable bits
// and ':' between them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "download/health.h"
#include "support/fake_ytdlp.h"

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;
using testing_support::FakeYtdlp;
using testing_support::TempDir;

// Runs check_health against real files and processes: scripted yt-dlp programs, a replaced PATH
// and short time limits. Settings name the yt-dlp to ask, while ffmpeg is looked for on PATH.
// find_on_path is then tested alone with a folder list passed in, so it needs no change to the
// environment.
TEST(CheckHealthTest, AsksTheConfiguredYtdlpForItsVersion) {
  FakeYtdlp fake(json{{"version", {{"steps", {{{"out", "2025.04.30\n"}}}}, {"exit", 0}}}});
  const HealthFacts facts = check_health(fake.settings(), seconds(20));
  EXPECT_EQ(facts.ytdlp, HealthFacts::Ytdlp::runs);
  EXPECT_EQ(facts.version, "2025.04.30");
  EXPECT_EQ(fake.version_calls(), (std::vector<std::vector<std::string>>{{"--version"}}));
}

// The test machine has ffmpeg on its search path, as setup installs it; one that does not run
// is none.
TEST(CheckHealthTest, FindsAnFfmpegThatRuns) {
  FakeYtdlp fake(json::object());
  EXPECT_TRUE(check_health(fake.settings(), seconds(20)).ffmpeg);

  TempDir dir;
  // Executable but exits with 1, so being found on PATH is not enough to count as ffmpeg.
  const fs::path broken = dir.path() / "ffmpeg";
  std::ofstream(broken) << "#!/bin/sh\nexit 1\n";
  fs::permissions(broken, fs::perms::owner_all);
  const char* old = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  // PATH now holds only the temporary folder, so the machine's own ffmpeg cannot be found; the
  // result is kept until PATH is restored.
  const bool found = check_health(fake.settings(), seconds(20)).ffmpeg;
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_FALSE(found);
}

TEST(CheckHealthTest, TellsAMissingYtdlpFromOneThatDoesNotRun) {
  TempDir dir;
  Settings settings;
  settings.ytdlp = (dir.path() / "nothing here").string();
  EXPECT_EQ(check_health(settings, seconds(20)).ytdlp, HealthFacts::Ytdlp::missing);

  // The file exists but has no executable bit, which makes it broken and not missing.
  const fs::path not_runnable = dir.path() / "yt-dlp";
  std::ofstream(not_runnable) << "not a program";
  settings.ytdlp = not_runnable.string();
  EXPECT_EQ(check_health(settings, seconds(20)).ytdlp, HealthFacts::Ytdlp::broken);

  FakeYtdlp failing(json{{"version", {{"steps", {{{"err", "Traceback ...\n"}}}}, {"exit", 1}}}});
  EXPECT_EQ(check_health(failing.settings(), seconds(20)).ytdlp, HealthFacts::Ytdlp::broken);

  // Sleeps 30 seconds against a limit of 300 milliseconds; running out of time counts as broken.
  FakeYtdlp hung(json{{"version", {{"steps", {{{"sleep", 30}}}}}}});
  EXPECT_EQ(check_health(hung.settings(), milliseconds(300)).ytdlp, HealthFacts::Ytdlp::broken);
}

TEST(FindOnPathTest, FindsAnExecutableInTheFoldersOfThePath) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  const fs::path other = dir.path() / "other";
  fs::create_directories(bin);
  fs::create_directories(other);
  std::ofstream(other / "ffmpeg") << "not executable";
  std::ofstream(bin / "ffmpeg") << "#!/bin/sh\n";
  fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
  fs::create_directories(dir.path() / "dir" / "ffmpeg");

  // The search must pass a folder named ffmpeg, a file without the executable bit and an empty
  // entry between the two colons before it reaches the program in bin.
  const std::string folders =
      (dir.path() / "dir").string() + ":" + other.string() + "::" + bin.string();
  EXPECT_EQ(find_on_path("ffmpeg", folders), (bin / "ffmpeg").string());
  EXPECT_EQ(find_on_path("ffmpeg", other.string()), std::nullopt);
  EXPECT_EQ(find_on_path("ffmpeg", ""), std::nullopt);
  EXPECT_EQ(find_on_path("ffprobe", folders), std::nullopt);
}

} // namespace
} // namespace tolvane::download
