// The downloader's health, checked once at start: does the configured yt-dlp run, which version
// is it, and is there an ffmpeg for it to merge and convert with. What the page shows of it is
// worked out here too, from the facts and today's date, so that it can be tested with any date.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "download/ytdlp_install.h"

namespace tolvane::download {

// A yt-dlp older than this many days is out of date: the site changes faster.
inline constexpr int ytdlp_age_limit_days = 180;

// The date a yt-dlp version names: "2023.03.04", "2025.04.30.1" (a second release that day),
// "2025.04.30.232839" (a nightly build). Nothing for anything else, including impossible dates.
std::optional<std::chrono::year_month_day> version_date(std::string_view version);

struct HealthFacts {
  enum class Ytdlp { runs, missing, broken };
  Ytdlp ytdlp = Ytdlp::runs;
  std::string ytdlp_path;
  std::string version; // the first line yt-dlp printed for --version, when it ran
  bool ffmpeg = true;
  // Where the yt-dlp in use lives, in words ("" when unknown), and how it is kept current.
  std::string whereabouts;
  UpdatePlan plan;
  // The file the user chose, gone or not running (自动 was used instead); "" when none.
  std::string chosen_missing;
  // The version whose "all done" warning the user dismissed ("" when none).
  std::string dismissed_version;
  bool operator==(const HealthFacts&) const = default;
};

// What the page shows: the version (quiet, always), and a warning with its fix when something is
// wrong (both empty when all is well). Several problems are joined; each fix is one line.
struct HealthNotice {
  std::string version;
  std::string warning;
  std::string fix;
  std::string whereabouts; // where the yt-dlp in use lives
  std::string update;      // what 更新 runs, in words; "" when there is no 更新
  std::string command;     // a command for the user to copy (it needs root); "" when none
  // The version whose age warning may be dismissed for good (nothing newer can come through this
  // install); "" when the warning comes back at every start.
  std::string dismissible;
  std::vector<std::string> updater; // what 更新 runs (UpdatePlan::updater)
  bool operator==(const HealthNotice&) const = default;
};

HealthNotice health_notice(const HealthFacts& facts, std::chrono::year_month_day today);

// What a yt-dlp program answers to --version: its exit status and its first line. From the
// settings' version cache when it holds an answer for this program file (the path as the runner
// finds it) with its modification time and size, else by running it within limit; an answer of a
// run that succeeded is kept there for the next time. One entry per program file, so that several
// candidates keep theirs. Throws StartFailed and TimeLimitExceeded as run_captured does.
struct VersionRun {
  int status = 0;
  std::string first_line;
  bool operator==(const VersionRun&) const = default;
};
VersionRun cached_version_run(const std::string& ytdlp, const std::string& cache_file,
                              std::chrono::milliseconds limit);

// Finds the yt-dlp to use (the chosen file, else 自动's newest; ytdlp_places.h) and runs it with
// --version (within limit), looks for ffmpeg as yt-dlp does, on the search path, and runs it with
// -version. used: the path found. Blocks: run it on a thread of its own.
HealthFacts check_health(const Settings& settings, std::chrono::milliseconds limit,
                         const std::string& chosen = "", std::string* used = nullptr);

// The program of that name in the folders of a search path (PATH's value), or nothing.
std::optional<std::string> find_on_path(std::string_view name, std::string_view search_path);

// Today by the local clock.
std::chrono::year_month_day local_today();

// What the page is told of the tools now: check_health within the health check's own time limit,
// against today's local date. Blocks for as long as yt-dlp --version takes.
// chosen: the preference's yt-dlp file ("" for 自动); dismissed: the version whose warning the
// user closed for good; used: the path of the yt-dlp found.
HealthNotice health_report(const Settings& settings, const std::string& chosen = "",
                           const std::string& dismissed = "", std::string* used = nullptr);

} // namespace tolvane::download
