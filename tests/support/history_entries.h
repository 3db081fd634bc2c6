// The lists that the history's save tests write from several threads and from children killed
// halfway: one complete list per (writer, round), of a size that differs from its neighbours, so
// that a cut or a mix of two lists cannot pass for a whole one.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace tolvane::testing_support {

inline std::string history_padding(long writer, long round) {
  std::string pad;
  const long characters = 50 + (writer * 7919 + round * 104729) % 3000;
  for (long i = 0; i < characters; ++i) {
    pad += "字";
  }
  return pad;
}

inline nlohmann::ordered_json history_entry(long writer, long round) {
  return nlohmann::ordered_json::array(
      {nlohmann::ordered_json::object({{"writer", writer},
                                       {"round", round},
                                       {"pad", history_padding(writer, round)},
                                       {"end", "…"}})});
}

// The (writer, round) of a complete entry, or nothing.
inline std::optional<std::pair<long, long>>
complete_history_entry(const std::optional<nlohmann::ordered_json>& value) {
  if (!value || !value->is_array() || value->size() != 1) {
    return std::nullopt;
  }
  const auto& e = (*value)[0];
  if (!e.is_object() || e.size() != 4 || !e["writer"].is_number_integer() ||
      !e["round"].is_number_integer()) {
    return std::nullopt;
  }
  const long writer = e["writer"].get<long>();
  const long round = e["round"].get<long>();
  if (*value != history_entry(writer, round)) {
    return std::nullopt;
  }
  return std::pair(writer, round);
}

} // namespace tolvane::testing_support
