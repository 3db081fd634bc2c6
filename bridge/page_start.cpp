/*
 * Builds the script that hands the page the first history rows and the full count; the shorter
 * overload counts the list itself.
 */
#include "bridge/page_start.h"

#include <algorithm>

#include "bridge/script_call.h"

namespace tolvane::bridge {

std::string start_history_script(const nlohmann::ordered_json& history, std::size_t rows) {
  if (!history.is_array()) {
    return start_history_script(nlohmann::ordered_json::array(), 0, rows);
  }
  return start_history_script(history, history.size(), rows);
}

std::string start_history_script(const nlohmann::ordered_json& top, std::size_t total,
                                 std::size_t rows) {
  nlohmann::ordered_json start = {{"total", 0}, {"entries", nlohmann::ordered_json::array()}};
  if (top.is_array()) {
    // The count is never below the entries at hand: 3 entries with a total of 0 give 3, with 500
    // give 500.
    start["total"] = std::max(total, top.size());
    const auto first = top.begin();
    const auto count = static_cast<std::ptrdiff_t>(std::min(rows, top.size()));
    start["entries"] = nlohmann::ordered_json(first, first + count);
  }
  // Parsed as JSON, not run as an object literal: a "__proto__" key in the file stays a key.
  std::string out = "window.";
  out += start_history_global;
  out += " = JSON.parse(";
  // Dumped to JSON, then quoted as a script string; invalid UTF-8 is replaced, where the default
  // handler would throw.
  write_string(out, start.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  out += ");\n";
  return out;
}

} // namespace tolvane::bridge
