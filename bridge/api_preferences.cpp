// The page's preference operations onto preferences::Store, and the choices every download takes
// from them.
#include "bridge/api.h"
#include "bridge/desktop.h"
#include "config/platform.h"

#include <stdexcept>

namespace tolvane {

nlohmann::ordered_json Api::loadPreferences() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["values"] = preferences_.values();
  out["defaultFolder"] = settings_.default_out;
  out["platform"] = std::string(config::platform_name());
  return out;
}

void Api::savePreferences(const nlohmann::ordered_json& changes) {
  // The yt-dlp to run comes from the host's chooser only: the page may ask for 自动, never a path.
  if (changes.is_object() && changes.contains("ytdlpFile")) {
    throw std::invalid_argument("ytdlpFile is set by pickYtdlpFile and useAutomaticYtdlp only");
  }
  preferences_.save_changes(changes);
}

DownloadChoices Api::download_choices() {
  return preferences_.download_choices();
}

void Api::pickCookiesFile(std::function<void(std::string)> done) {
  // The chooser starts where the last cookies.txt was.
  desktop_.pick_file(preferences_.cookies_file_folder(), std::move(done));
}

} // namespace tolvane
