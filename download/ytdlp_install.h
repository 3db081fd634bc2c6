// Which yt-dlp the program runs, how it was installed, and how it is brought up to date. All of it
// is worked out here from facts the platform files gather (ytdlp_places_posix.cpp,
// ytdlp_places_win32.cpp): which files are there, what each answered to --version, who owns it,
// what the package manager offers. Nothing here touches the system, so every rule has its table.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::download {

// Where a yt-dlp was found: 自动's places in the order it looks, and the user's own choice, which
// 自动 never looks at.
enum class YtdlpPlace {
  beside_program, // a portable folder that brings its own
  user_install,   // pipx's, pip --user's or winget's link
  data_folder,    // a standalone binary the user put in the program's data folder
  configured,     // the path the build named
  search_path,    // the first on PATH
  chosen,         // the file the user picked in the preferences
};

struct YtdlpCandidate {
  std::string path;
  YtdlpPlace place = YtdlpPlace::configured;
  bool operator==(const YtdlpCandidate&) const = default;
};

// The places of a Linux (or other POSIX) system.
struct PosixPlaces {
  std::string program_folder;
  std::string home;
  std::string data_folder;
  std::string configured;
  std::string on_search_path; // find_on_path's answer, "" when none
};

// The places of a Windows system. python_folders: the %APPDATA%\Python\Python3* folders there are.
struct WindowsPlaces {
  std::string program_folder;
  std::string local_app_data;
  std::vector<std::string> python_folders;
  std::string user_profile;
  std::string data_folder;
  std::string configured;
  std::string on_search_path;
};

// 自动's candidates in the order it looks; blank places are left out, and a path named twice is
// kept at its first place.
std::vector<YtdlpCandidate> posix_ytdlp_candidates(const PosixPlaces& places);
std::vector<YtdlpCandidate> windows_ytdlp_candidates(const WindowsPlaces& places);

// What a yt-dlp answered to --version: its first line when it ran.
struct VersionAnswer {
  enum class State { runs, missing, broken };
  State state = State::missing;
  std::string version;
  bool operator==(const VersionAnswer&) const = default;
};

using VersionOf = std::function<VersionAnswer(const std::string& path)>;

struct YtdlpChoice {
  YtdlpCandidate candidate;
  VersionAnswer answer;
  bool operator==(const YtdlpChoice&) const = default;
};

// The newest of those that run, by the date their version names; a version naming no date counts
// older than any that does; ties go to the earliest. When none runs: the configured one (else the
// first), so that the health line names the path it expected. Asks each candidate once.
std::optional<YtdlpChoice> choose_newest(const std::vector<YtdlpCandidate>& candidates,
                                         const VersionOf& version_of);

// How the yt-dlp in use was installed.
enum class InstallKind { debian_package, pipx, pip_user, standalone, winget, unknown };

// What the start of a file says it is.
enum class FileForm { script, zipapp, binary, unknown };

// A "#!" line followed by a zip archive is a zipapp (yt-dlp's own single-file release); ELF, PE
// and Mach-O headers are binaries (its PyInstaller builds); other text after "#!" is a script
// (pip's and pipx's entry points).
FileForm file_form(std::string_view head);

struct InstallFacts {
  std::string path;                 // as it is run
  std::string resolved;             // with every link followed
  std::string home;                 // ~, or %USERPROFILE% on Windows
  std::string local_app_data;       // Windows only
  bool packaged = false;            // the system's package manager owns the file (dpkg -S)
  bool user_writable = false;       // the user may replace the file (its folder is theirs)
  bool user_site_has_ytdlp = false; // pip --user's site-packages hold yt_dlp
  FileForm form = FileForm::unknown;
  bool windows = false;
};

InstallKind classify_install(const InstallFacts& facts);

// "2025.04.30-1~bpo12+1" → "2025.04.30": a Debian package version's upstream part.
std::string upstream_version(std::string_view package_version);

// apt-cache policy's answer: the candidate's version when it is newer than the installed one.
std::optional<std::string> apt_newer_candidate(std::string_view policy_output);

// How the user brings the yt-dlp in use up to date.
struct UpdatePlan {
  // What 更新 runs (argv[0] a program name for the platform file to find on PATH, or a path);
  // empty when the install cannot update itself without root.
  std::vector<std::string> updater;
  // The command the user runs themselves (needs root), shown with a copy button; "" when none.
  std::string command;
  // The fix line: what to do, in words.
  std::string advice;
  // Nothing newer can come through this install (a package with nothing newer in its sources):
  // the user has done all they can with it, and is told so once.
  bool at_newest_reachable = false;
  bool operator==(const UpdatePlan&) const = default;
};

// kind: of the yt-dlp in use at path; newer: the package manager's newer candidate, when any.
UpdatePlan update_plan(InstallKind kind, const std::string& path,
                       const std::optional<std::string>& newer, bool windows);

} // namespace tolvane::download
