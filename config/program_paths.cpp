#include "config/program_paths.h"

#include <filesystem>

#include "config/settings.h"
#include "text/path_utf8.h"
#include "tolvane/build_settings.h"

namespace tolvane::config {

Paths derive_paths(const std::string& folder) {
  const std::filesystem::path base = text::path_from_utf8(folder);
  return Paths{folder, text::utf8_from_path(base / "history.json"),
               text::utf8_from_path(base / "preferences.json"),
               text::utf8_from_path(base / "ui.html")};
}

Settings compiled_settings(const std::string& history_file, const std::string& preferences_file) {
  Settings s;
  s.ytdlp = settings::YTDLP;
  s.default_out = settings::DEFAULT_OUT;
  s.site_host = settings::SITE_HOST;
  s.history_file = history_file;
  s.preferences_file = preferences_file;
  return s;
}

} // namespace tolvane::config
