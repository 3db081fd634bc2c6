// The page's preference operations, and the choices every download takes from them.
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "bridge/api.h"
#include "bridge/desktop.h"
#include "preferences/preferences.h"
#include "text/path_utf8.h"

namespace tolvane {

// Reads the file at first use; later calls return the value already in memory. It takes no lock
// itself, so a caller holds preferences_mutex_ for as long as it uses the returned reference,
// because savePreferences assigns to the same object.
const nlohmann::ordered_json& Api::preferences() {
  if (!preferences_) {
    const std::string& file = settings_.preferences_file;
    preferences::Opened opened = preferences::open_file(file);
    preferences_ = std::move(opened.values);
    if (!opened.moved_to.empty()) {
      note_damaged(file, "设置文件读不全，已改用默认设置；原文件已移到 " + opened.moved_to);
    } else if (!opened.unmovable.empty()) {
      preferences_unmovable_ = opened.unmovable;
      note_damaged(file, "设置文件 " + file + " 读不全，也无法移开（" + opened.unmovable +
                             "），本次用默认设置，改动不会保存");
    }
  }
  return *preferences_;
}

nlohmann::ordered_json Api::loadPreferences() {
  const std::lock_guard lock(preferences_mutex_);
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["values"] = preferences();
  out["defaultFolder"] = settings_.default_out;
  return out;
}

void Api::savePreferences(const nlohmann::ordered_json& changes) {
  const std::lock_guard lock(preferences_mutex_);
  // A value that merged rejects throws here, before preferences_ is assigned, so a bad change
  // leaves both the memory and the file as they were.
  nlohmann::ordered_json next = preferences::merged(preferences(), changes);
  // Kept even when the file cannot be written: the choices hold for this run.
  preferences_ = next;
  // Must come before save_file, which would replace the damaged file still in its place.
  if (!preferences_unmovable_.empty()) {
    throw std::runtime_error("设置未能保存：设置文件已损坏又无法移开，为免覆盖，不再保存");
  }
  try {
    preferences::save_file(settings_.preferences_file, next);
  } catch (const std::system_error& e) {
    throw std::runtime_error("设置未能保存：" + std::string(e.what()));
  }
}

DownloadChoices Api::download_choices() {
  const std::lock_guard lock(preferences_mutex_);
  return preferences::download_choices(preferences());
}

void Api::pickCookiesFile(std::function<void(std::string)> done) {
  // The chooser starts where the last cookies.txt was.
  std::string start;
  {
    // The lock covers the lookup and is released before the chooser is asked for, so the
    // preferences stay usable meanwhile. A last file of /home/u/cookies.txt gives /home/u as the
    // start.
    const std::lock_guard lock(preferences_mutex_);
    const std::string last = preferences()["cookiesFile"].get<std::string>();
    start = text::utf8_from_path(text::path_from_utf8(last).parent_path());
  }
  desktop_.pick_file(start, std::move(done));
}

} // namespace tolvane
