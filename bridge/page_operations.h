// The operations the page may call, in one table: dispatch finds an operation's handler here, and
// the bootstrap script writes window.api from the same names. A new page operation is one entry
// in page_operations.cpp (its name and a handler that checks the arguments and calls the Api).
#pragma once

#include <span>
#include <string_view>

#include "bridge/call_args.h"
#include "bridge/dispatch.h"

namespace tolvane {
class Api;
}

namespace tolvane::bridge {

struct PageOperation {
  std::string_view name;
  // Calls reply exactly once, now or later; throws (BadCall or the operation's own failure) to
  // reject the call instead.
  void (*run)(Api& api, const CallArgs& args, const Reply& reply);
};

std::span<const PageOperation> page_operations();

// The entry of that name, or nullptr: nothing outside the table is reachable from the page.
const PageOperation* find_page_operation(std::string_view name);

} // namespace tolvane::bridge
