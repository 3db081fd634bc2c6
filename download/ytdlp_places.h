// What the system says about yt-dlp, gathered by this platform's file (ytdlp_places_posix.cpp,
// ytdlp_places_win32.cpp) for the rules of ytdlp_install.h, and the one yt-dlp the downloads, the
// health check and the danmaku run then use.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "download/ytdlp_install.h"

namespace tolvane::download {

// 自动's candidates on this platform, in order (only files that are there).
std::vector<YtdlpCandidate> ytdlp_candidates(const Settings& settings);

// How the file at path came to be there: who owns it, what it is, where its links lead.
InstallFacts install_facts(const std::string& path, const Settings& settings);

// A packaged yt-dlp's newer candidate in the package manager's sources (apt-cache policy, run
// within limit); nothing when there is none, or no package manager answers.
std::optional<std::string> packaged_newer(std::chrono::milliseconds limit);

// The program an updater names (pipx, python3, py) on the search path, or a path as it is.
std::optional<std::string> updater_program(const std::string& name, const Settings& settings);

// yt-dlp's answer to --version, within limit: the one place that asks it, through the version
// cache in cache_file when one is named (cached_version_run, download/health.h).
VersionAnswer ytdlp_version(const std::string& path, std::chrono::milliseconds limit,
                            const std::string& cache_file = "");

// The yt-dlp to use now and how it can be kept current.
struct YtdlpInUse {
  YtdlpChoice choice;
  InstallKind kind = InstallKind::unknown;
  UpdatePlan plan;
  std::string chosen_missing; // the chosen file, gone or not running: 自动 was used instead
};

// chosen: the file the user picked ("" for 自动). Runs --version of each candidate within limit.
YtdlpInUse find_ytdlp(const Settings& settings, const std::string& chosen,
                      std::chrono::milliseconds limit);

// Where the yt-dlp in use lives, in words: "~/.local/bin/yt-dlp（pipx）".
std::string ytdlp_whereabouts(const YtdlpInUse& in_use, const std::string& home);

} // namespace tolvane::download
