// The script that defines the page's side of the bridge before the page's own script runs:
// window.api with one function per page operation, and the dispatcher that runs the host's
// batches of calls. Only the way a message reaches the host is the web view's own.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::bridge {

// The page function that runs a batch of the host's calls: __tolvaneCalls(['fn',[args],...]).
inline constexpr std::string_view page_dispatcher = "__tolvaneCalls";

// post_function is a script expression, evaluated once at start, whose value is a function that
// sends one message ({op, args}) to the host and returns the Promise of its reply: the result as
// JSON text, or a rejection with the error's message.
std::string bootstrap_script(std::string_view post_function);

} // namespace tolvane::bridge
