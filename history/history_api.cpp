// The page's two history operations. The page never hears of a failure: a save that fails keeps
// the previous file, a load that fails gives an empty list.
#include "bridge/api.h"

#include "history/history_file.h"

namespace tolvane {

void Api::saveHistory(const nlohmann::ordered_json& items) {
  try {
    history::save_history_file(settings_.history_file, items);
  } catch (...) {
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
