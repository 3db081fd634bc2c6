#include "bridge/bootstrap.h"

#include "bridge/page_operations.h"
#include "bridge/script_call.h"

namespace tolvane::bridge {

namespace {

// Each operation posts {op, args} to the host and returns the Promise of its reply (JSON text,
// parsed here); a host error becomes an Error with its message. The host's calls into the page
// come in batches: name, argument list, name, argument list, ...; each call stands alone, one that
// throws leaves the others running.
constexpr std::string_view script_head = R"js(
(() => {
  const post = )js";

constexpr std::string_view script_operations = R"js(;
  const call = (op, args) =>
    post({ op, args }).then((json) => JSON.parse(json), (e) => {
      throw new Error(typeof e === 'string' ? e : (e && e.message) || String(e));
    });
  const api = {};
  for (const op of [)js";

constexpr std::string_view script_dispatcher = R"js(]) {
    api[op] = (...args) => call(op, args);
  }
  Object.defineProperty(window, 'api', { value: Object.freeze(api), enumerable: true });
  Object.defineProperty(window, ')js";

constexpr std::string_view script_tail = R"js(', {
    value: (list) => {
      for (let i = 0; i < list.length; i += 2) {
        try { window[list[i]](...list[i + 1]); } catch (e) {}
      }
    },
  });
})();
)js";

void write_operation_names(std::string& out) {
  bool first = true;
  for (const PageOperation& op : page_operations()) {
    if (!first) {
      out += ", ";
    }
    first = false;
    write_string(out, op.name);
  }
}

} // namespace

std::string bootstrap_script(std::string_view post_function) {
  std::string out(script_head);
  out += post_function;
  out += script_operations;
  write_operation_names(out);
  out += script_dispatcher;
  out += page_dispatcher;
  out += script_tail;
  return out;
}

} // namespace tolvane::bridge
