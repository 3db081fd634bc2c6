// The preferences of this run: read from their file at first use, kept in memory, saved on every
// change. Safe to use from any thread (the page's calls on the main loop, a starting download's
// choices from a worker's ending).
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "config/settings.h"
#include "preferences/preferences.h"

namespace tolvane::preferences {

class Store {
public:
  explicit Store(std::string file) : file_(std::move(file)) {}

  // The preferences now.
  Json values();
  // Puts the known keys of changes in and saves them; throws on a bad value (std::invalid_argument)
  // or a failed save (std::runtime_error with the user's message). The changes hold for this run
  // even when the file cannot be written.
  void save_changes(const Json& changes);
  // What every probe and download takes from the preferences now.
  DownloadChoices download_choices();
  // The yt-dlp file chosen ("" for 自动), and the version whose warning was closed for good.
  std::string ytdlp_file();
  std::string ytdlp_dismissed();
  // Only the host's chooser (and 自动's "") sets the yt-dlp file. Saves like save_changes; a
  // failed save leaves the choice for this run.
  void set_ytdlp_file(const std::string& path);
  // The folder of the last cookies.txt chosen ("" when none): where the chooser starts.
  std::string cookies_file_folder();
  // What the page must tell the user about the file ("" when it read whole or there was none):
  // where a damaged one went, or why it stays and is not saved over.
  std::string damage_notice();

private:
  // Call with mutex_ held.
  const Json& loaded();

  std::string file_;
  std::mutex mutex_;
  std::optional<Json> values_;
  std::string notice_;
  std::string unmovable_; // a damaged file that stayed: never saved over
};

} // namespace tolvane::preferences
