// The program's settings as values. The build fixes them (tolvane/build_settings.h); code that
// uses one receives it from here, so that tests can point it elsewhere (a fake yt-dlp, a temporary
// folder).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tolvane {

// Where a download's subtitles or cover go, when the user wants them at all.
enum class Extra { none, beside, embedded };

// Which video codec the user prefers: AVC, which every player takes (the default); the smallest
// file (HEVC, then AV1, then AVC); or yt-dlp's own order.
enum class Codec { compatible, small, automatic };

// What the user chose for their downloads (see preferences/), applied to every probe and download.
// Only the browser's name or the file's path: cookie values never pass through the program.
struct DownloadChoices {
  std::string cookies_browser;   // a browser as yt-dlp names it ("firefox"), or ""
  std::string cookies_file;      // a Netscape cookies.txt; used when no browser is named
  int max_height = 0;            // the highest video height wanted; 0 for the best there is
  Extra subtitles = Extra::none; // the video's subtitles: SRT files beside it, or inside the MP4
  bool danmaku = false;          // the danmaku track beside the video, as the site gives it (XML)
  Extra cover = Extra::none;     // the cover: a JPG beside the file, or the MP3's / MP4's picture
  bool danmaku_ass = false;      // the danmaku's XML turned into an ASS subtitle file in its place
  std::vector<std::string> danmaku_blocked{}; // comments holding any of these stay out of the ASS
  int danmaku_area = 75;      // the percentage of the picture's height its comments may cover
  int start_pace_seconds = 3; // at least this long between the starts of a list's items
  Codec codec = Codec::compatible;
  bool hdr = false; // Dolby Vision or HDR before SDR, where the video has them
  bool operator==(const DownloadChoices&) const = default;
};

// How many downloads may run at once: the registry's limit and the maxParallel preference's range
// and default.
inline constexpr int min_parallel = 1;
inline constexpr int max_parallel = 8;
inline constexpr int default_parallel = 3;

// Where 自动 looks for yt-dlp besides the build's path (settings.ytdlp). Off (tests that give
// one yt-dlp): that path is run as it is. The program turns it on with its own folders.
struct YtdlpSearch {
  bool automatic = false;
  std::string program_folder;
  std::string home;           // ~, or %USERPROFILE%
  std::string data_folder;    // the user's files' folder
  std::string search_path;    // PATH's value
  std::string local_app_data; // Windows: %LOCALAPPDATA%
  std::string app_data;       // Windows: %APPDATA%
  // How long 更新's updater may run before it is stopped.
  std::chrono::milliseconds update_limit{std::chrono::minutes(3)};
};

struct Settings {
  std::string ytdlp; // the build's yt-dlp: 自动's configured place
  YtdlpSearch ytdlp_search;
  std::string default_out;
  std::string site_host;
  std::string history_file;
  // The user's home folder, for folders typed as "~/..."; blank when unknown.
  std::string home_folder;
  std::string preferences_file;
  // Which video each saved file is (download/saved_videos.h), beside the history; "" for none.
  std::string saved_videos_file;
  // What yt-dlp answered to --version, per program file and its modification time; blank keeps
  // nothing and asks every time.
  std::string version_cache_file;
  DownloadChoices choices;
  std::chrono::milliseconds probe_limit{std::chrono::seconds(120)};
};

} // namespace tolvane

namespace tolvane::config {

// The compiled-in settings with the history and preferences files at the given paths, and the
// cache of yt-dlp's version beside the preferences.
Settings compiled_settings(const std::string& history_file, const std::string& preferences_file);

} // namespace tolvane::config
