/*
 * Works out where the program's files lie. One check looks at the disk for an installed page; the
 * rest is path arithmetic on strings, passed as UTF-8 and turned into filesystem paths only while
 * they are joined. The settings then take the history and preferences paths and place their two
 * companion files beside them.
 */
#include "config/program_paths.h"

#include <filesystem>
#include <system_error>

#include "config/settings.h"
#include "text/path_utf8.h"
#include "tolvane/build_settings.h"

namespace tolvane::config {

namespace {

namespace fs = std::filesystem;

// Beside the preferences: what the health check remembers of yt-dlp.
constexpr const char* version_cache_name = "ytdlp-version.json";

std::string join(const fs::path& base, std::string_view name) {
  return text::utf8_from_path((base / text::path_from_utf8(name)).lexically_normal());
}

} // namespace

bool runs_installed(const std::string& program_folder) {
  std::error_code ec;
  const fs::path page =
      text::path_from_utf8(program_folder) / text::path_from_utf8(installed_share) / "ui.html";
  // With the error code a page that cannot be examined counts as not installed instead of
  // throwing.
  return fs::is_regular_file(page, ec);
}

Paths derive_paths(const std::string& folder, const std::string& user_data_dir, bool installed) {
  const fs::path base = text::path_from_utf8(folder);
  if (!installed) {
    return Paths{folder,
                 folder,
                 join(base, "history.json"),
                 join(base, "preferences.json"),
                 join(base, "ui.html"),
                 {},
                 {}};
  }
  const fs::path data =
      text::path_from_utf8(user_data_dir) / text::path_from_utf8(data_folder_name());
  const fs::path share = base / text::path_from_utf8(installed_share);
  // Relative to the share folder: from /usr/share/tolvane the first step up leads to
  // /usr/share/icons.
  const std::string icon = "../icons/hicolor/256x256/apps/" + std::string(app_id) + ".png";
  return Paths{folder,
               text::utf8_from_path(data),
               join(data, "history.json"),
               join(data, "preferences.json"),
               join(share, "ui.html"),
               join(share, icon),
               join(base, "history.json")};
}

Settings compiled_settings(const std::string& history_file, const std::string& preferences_file) {
  Settings s;
  s.ytdlp = settings::YTDLP;
  s.default_out = settings::DEFAULT_OUT;
  s.site_host = settings::SITE_HOST;
  s.history_file = history_file;
  s.preferences_file = preferences_file;
  s.saved_videos_file = join(text::path_from_utf8(history_file).parent_path(), "saved-videos.json");
  s.version_cache_file =
      join(text::path_from_utf8(preferences_file).parent_path(), version_cache_name);
  return s;
}

} // namespace tolvane::config
