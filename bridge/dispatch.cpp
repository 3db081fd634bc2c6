#include "bridge/dispatch.h"

#include <exception>
#include <utility>

#include "bridge/call_args.h"
#include "bridge/page_operations.h"

namespace tolvane::bridge {

using Json = nlohmann::ordered_json;

void dispatch(Api& api, std::string_view op, const Json& args, Reply reply) {
  try {
    const PageOperation* operation = find_page_operation(op);
    if (operation == nullptr) {
      throw BadCall("unknown operation: " + std::string(op));
    }
    operation->run(api, CallArgs(op, args), reply);
  } catch (const std::exception& e) {
    reply(Outcome{false, nullptr, e.what()});
  } catch (...) {
    reply(Outcome{false, nullptr, std::string(op) + ": failed"});
  }
}

ReplyText reply_text(const Outcome& outcome) {
  if (!outcome.ok) {
    return {false, outcome.error};
  }
  // As JSON text, parsed by the page: one string crosses to the page far faster than the same
  // value as a tree of objects (a history of 1,000 entries: ~3 ms against ~55 ms). Bytes that are
  // no UTF-8 (a name from the disk) become U+FFFD rather than failing the whole answer.
  if (!outcome.text.empty()) {
    return {true, outcome.text};
  }
  return {true, outcome.value.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

void dispatch_message(Api& api, std::string_view message_json, TextReply reply) {
  const Json call = Json::parse(message_json, nullptr, false);
  if (!call.is_object() || !call.contains("op") || !call["op"].is_string()) {
    reply(ReplyText{false, "malformed call"});
    return;
  }
  const std::string op = call["op"].get<std::string>();
  const Json args = call.contains("args") ? call["args"] : Json::array();
  dispatch(api, op, args,
           [reply = std::move(reply)](Outcome outcome) { reply(reply_text(outcome)); });
}

} // namespace tolvane::bridge
