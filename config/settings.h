// The program's settings as values. The build fixes them (tolvane/build_settings.h); code that
// uses one receives it from here, so that tests can point it elsewhere (a fake yt-dlp, a temporary
// folder).
#pragma once

#include <chrono>
#include <string>

namespace tolvane {

struct Settings {
  std::string ytdlp;
  std::string default_out;
  std::string site_host;
  std::string history_file;
  // The user's home folder, for folders typed as "~/..."; blank when unknown.
  std::string home_folder;
  std::chrono::milliseconds probe_limit{std::chrono::seconds(120)};
};

} // namespace tolvane

namespace tolvane::config {

// The compiled-in settings with the history file at the given path.
Settings compiled_settings(const std::string& history_file);

} // namespace tolvane::config
