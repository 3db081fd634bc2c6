// The page's two history operations onto history/. A save that fails keeps the previous file and
// rejects the page's call with the reason, so that the user learns the list was not saved; a
// load that fails gives an empty list.
#include "bridge/api.h"
#include "history/history_file.h"

namespace tolvane {

void Api::saveHistory(const nlohmann::ordered_json& items) {
  history::save_history_for_user(settings_.history_file, items);
}

nlohmann::ordered_json Api::loadHistory() {
  return history::load_history_or_empty(settings_.history_file);
}

} // namespace tolvane
