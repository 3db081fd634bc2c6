// The bridge as it crosses WebView2, apart from the engine: window.chrome.webview.postMessage
// carries no reply, so each page call goes as {id, call: {op, args}} and its answer comes back as
// a web message {id, ok, text} that settles the call's Promise. Plain text and JSON, so that it is
// tested without Windows (and in Chromium, with a stand-in chrome.webview).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatch.h"

namespace tolvane::app {

// The host name the page's folder is mapped to: the page is https://<host>/ui.html, a secure
// origin of its own, not file://.
inline constexpr std::string_view page_host = "tolvane.example";

// https://tolvane.example/<file name>
std::string page_address(std::string_view file_name);

// Whether a navigation to address stays on the page (the same address, or a jump within it).
bool stays_on_page(std::string_view address, std::string_view page);

// The post function the bootstrap script is built with (bridge::bootstrap_script).
std::string webview2_post_function();

struct PageCall {
  std::int64_t id = 0;
  std::string message; // {op, args} as JSON text, for bridge::dispatch_message
};

// The call in a web message as WebView2 hands it over (its JSON); nothing when it is no call.
std::optional<PageCall> read_page_call(std::string_view web_message_json);

// The web message that answers call id.
std::string answer_message(std::int64_t id, const bridge::ReplyText& reply);

} // namespace tolvane::app

namespace tolvane::app {

// A script that adds css to the document as a style sheet of its own, before the page's styles.
std::string style_sheet_script(std::string_view css);

} // namespace tolvane::app
