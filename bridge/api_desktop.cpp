// The page's desktop operations onto bridge::Desktop: the folder chooser and opening folders
// and files.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "bridge/api.h"
#include "bridge/desktop.h"
#include "download/folders.h"
#include "history/history_store.h"
#include "text/name_bytes.h"
#include "text/path_utf8.h"

namespace tolvane {

void Api::pickFolder(const std::string& typed, std::function<void(std::string)> done) {
  desktop_.pick_folder(download::chooser_start(typed, settings_.default_out, settings_.home_folder),
                       [this, done = std::move(done)](std::string folder) {
                         known_.add_folder(folder);
                         done(text::escape_name_bytes(folder));
                       });
}

bool Api::folder_may_open(const std::string& settled) {
  if (known_.has_folder(settled)) {
    return true;
  }
  const auto settle = [this](const std::string& folder) {
    return download::settle_folder(folder, settings_.default_out, settings_.home_folder).folder;
  };
  if (settled == settle("")) {
    return true;
  }
  // The folder the user left in the field, remembered in the preferences.
  const nlohmann::ordered_json values = preferences_.values();
  const auto remembered = values.find("folder");
  if (remembered != values.end() && remembered->is_string() &&
      !remembered->get_ref<const std::string&>().empty() &&
      settled == settle(text::unescape_name_bytes(remembered->get_ref<const std::string&>()))) {
    return true;
  }
  // A folder of the history as this run found it.
  try {
    const std::vector<std::string> folders = history_->opening().folders;
    return std::binary_search(folders.begin(), folders.end(), settled);
  } catch (const std::exception&) {
    return false;
  }
}

// Nothing but a download makes a folder: one that is not there yet is not opened.
void Api::openFolder(const std::string& path) {
  const download::SettledFolder settled =
      download::settle_folder(path, settings_.default_out, settings_.home_folder);
  if (!settled.ok()) {
    throw std::runtime_error(settled.refusal);
  }
  if (!folder_may_open(settled.folder)) {
    throw std::runtime_error("不打开这个文件夹：它不是选过或下载过的文件夹（" + settled.folder +
                             "）");
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(text::path_from_utf8(settled.folder), ec)) {
    throw std::runtime_error("文件夹还不存在，第一次下载时会创建：" + settled.folder);
  }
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
  // A file the program does not know is shown as one that is not there: by its folder.
  std::error_code ec;
  if (!knows_file(path) || !std::filesystem::exists(text::path_from_utf8(path), ec)) {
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
    // A path the program does not know is answered as missing: the page learns nothing of it.
    const std::string bytes =
        path.is_string() ? text::unescape_name_bytes(path.get_ref<const std::string&>()) : "";
    found.push_back(path.is_string() && knows_file(bytes) &&
                    std::filesystem::exists(text::path_from_utf8(bytes), ec));
  }
  return found;
}

void Api::openFile(const std::string& path) {
  if (!knows_file(path)) {
    throw std::runtime_error("不打开这个文件：它不在下载记录里（" + path + "）");
  }
  std::error_code ec;
  if (!std::filesystem::exists(text::path_from_utf8(path), ec)) {
    return;
  }
  desktop_.open_path(path);
}

} // namespace tolvane
