// The page's calls arrive as {op, args}: dispatch checks them, calls the Api operation of that
// name (from the table in page_operations.h) and answers with its result or a readable error.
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
  // The result already written as JSON text (valid UTF-8), in place of value: a long history
  // crosses without being built as a tree first.
  std::string text = {};
};

using Reply = std::function<void(Outcome)>;

// reply is called exactly once: at once for most operations, later for pickFolder. Never throws.
void dispatch(Api& api, std::string_view op, const nlohmann::ordered_json& args, Reply reply);

// An answer as it crosses back to the page: the result as JSON text, which the page parses, or
// the error's message, which rejects the page's Promise.
struct ReplyText {
  bool ok;
  std::string text;
  bool operator==(const ReplyText&) const = default;
};

using TextReply = std::function<void(ReplyText)>;

ReplyText reply_text(const Outcome& outcome);

// The page's message as JSON text, {"op": name, "args": [...]} (args may be left out); anything
// else is answered with "malformed call". reply is called exactly once, as for dispatch.
void dispatch_message(Api& api, std::string_view message_json, TextReply reply);

} // namespace tolvane::bridge
