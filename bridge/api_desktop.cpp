// The page's desktop operations onto bridge::Desktop: the folder chooser and opening folders
// and files.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "bridge/api.h"
#include "bridge/desktop.h"
#include "download/folders.h"
#include "text/path_utf8.h"

namespace tolvane {

void Api::pickFolder(const std::string& typed, std::function<void(std::string)> done) {
  desktop_.pick_folder(download::chooser_start(typed, settings_.default_out, settings_.home_folder),
                       std::move(done));
}

void Api::openFolder(const std::string& path) {
  const download::SettledFolder settled =
      download::settle_folder(path, settings_.default_out, settings_.home_folder);
  if (!settled.ok()) {
    throw std::runtime_error(settled.refusal);
  }
  download::create_folder(settled.folder);
  desktop_.open_path(settled.folder);
}

void Api::showItem(const std::string& path, const std::string& folder,
                   std::function<void(std::string)> done) {
  auto open_folder = [this, folder, done] {
    try {
      openFolder(folder);
      done({});
    } catch (const std::exception& e) {
      done(e.what());
    }
  };
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(text::path_from_utf8(path), ec)) {
    open_folder();
    return;
  }
  desktop_.show_item(path, [open_folder, done](bool shown) {
    if (shown) {
      done({});
    } else {
      open_folder();
    }
  });
}

bool Api::notify(const std::string& title, const std::string& body) {
  return desktop_.notify(title, body);
}

nlohmann::ordered_json Api::existingPaths(const nlohmann::ordered_json& paths) const {
  nlohmann::ordered_json found = nlohmann::ordered_json::array();
  if (!paths.is_array()) {
    return found;
  }
  for (const auto& path : paths) {
    std::error_code ec;
    found.push_back(
        path.is_string() && !path.get_ref<const std::string&>().empty() &&
        std::filesystem::exists(text::path_from_utf8(path.get_ref<const std::string&>()), ec));
  }
  return found;
}

void Api::openFile(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(text::path_from_utf8(path), ec)) {
    return;
  }
  desktop_.open_path(path);
}

} // namespace tolvane
