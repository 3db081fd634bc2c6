// The page's preference operations onto preferences::Store, and the choices every download takes
// from them.
#include "bridge/api.h"
#include "bridge/desktop.h"

namespace tolvane {

nlohmann::ordered_json Api::loadPreferences() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["values"] = preferences_.values();
  out["defaultFolder"] = settings_.default_out;
  return out;
}

void Api::savePreferences(const nlohmann::ordered_json& changes) {
  preferences_.save_changes(changes);
}

DownloadChoices Api::download_choices() {
  return preferences_.download_choices();
}

std::optional<preferences::Rect> Api::window_place() {
  return preferences::window_place(preferences_.values());
}

void Api::remember_window_place(const preferences::Rect& place) {
  try {
    preferences_.save_changes({{"window", preferences::window_place_value(place)}});
  } catch (const std::exception&) {
    // A place that cannot be saved only means the next start opens at the default size.
  }
}

void Api::pickCookiesFile(std::function<void(std::string)> done) {
  // The chooser starts where the last cookies.txt was.
  desktop_.pick_file(preferences_.cookies_file_folder(), std::move(done));
}

} // namespace tolvane
