// The page's two history operations. A save that fails keeps the previous file and rejects the
// page's call with the reason, so that the user learns the list was not saved; a load that fails
// gives an empty list.
#include "bridge/api.h"

#include <stdexcept>
#include <system_error>

#include "history/history_file.h"

namespace tolvane {

void Api::saveHistory(const nlohmann::ordered_json& items) {
  try {
    history::save_history_file(settings_.history_file, items);
  } catch (const std::system_error& e) {
    throw std::runtime_error("无法写入 " + settings_.history_file + "（" + e.code().message() +
                             "）");
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("记录无法写成文件：") + e.what());
  }
}

nlohmann::ordered_json Api::loadHistory() {
  try {
    return history::load_history_file(settings_.history_file);
  } catch (...) {
    return nlohmann::ordered_json::array();
  }
}

} // namespace tolvane
