// The page's desktop operations: the folder chooser and opening folders and files.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "bridge/api.h"
#include "bridge/desktop.h"
#include "bridge/folders.h"
#include "text/path_utf8.h"

namespace tolvane {

void Api::pickFolder(std::function<void(std::string)> done) {
  desktop_.pick_folder(settings_.default_out, std::move(done));
}

void Api::openFolder(const std::string& path) {
  // A blank path means the default folder. Creating it first lets a folder that no download has
  // made yet be opened; a failure throws before the desktop is asked.
  const std::string folder = bridge::settle_folder(path, settings_.default_out);
  bridge::create_folder(folder);
  desktop_.open_path(folder);
}

void Api::openFile(const std::string& path) {
  std::error_code ec;
  // With ec, a check that fails counts as not existing, so the call returns quietly instead of
  // throwing.
  if (path.empty() || !std::filesystem::exists(text::path_from_utf8(path), ec)) {
    return;
  }
  desktop_.open_path(path);
}

} // namespace tolvane
