// The page's calls arrive as (operation name, JSON array of arguments). dispatch checks them,
// calls the Api operation and answers with its result or a readable error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane {
class Api;
}

namespace tolvane::bridge {

struct Outcome {
  bool ok;
  nlohmann::ordered_json value; // the result when ok
  std::string error;            // the message when not
};

using Reply = std::function<void(Outcome)>;

// Truth value as the page means it: false, 0, "", null, [] and {} are false, the rest true.
bool truth_value(const nlohmann::ordered_json& value);

// reply is called exactly once: at once for most operations, later for pickFolder. Never throws.
void dispatch(Api& api, std::string_view op, const nlohmann::ordered_json& args, Reply reply);

} // namespace tolvane::bridge
