/*
 * Turns the page's calls into text the host can dispatch, the host's answers into web messages,
 * and style sheets into scripts. The posted function numbers each call and keeps its Promise under
 * that number; read_page_call hands the number to the host and answer_message sends it back, so
 * answers may come in any order. Nothing is remembered on the host's side here.
 */
#include "app/webview2_bridge.h"

#include <nlohmann/json.hpp>

namespace tolvane::app {

std::string page_address(std::string_view file_name) {
  return "https://" + std::string(page_host) + "/" + std::string(file_name);
}

bool stays_on_page(std::string_view address, std::string_view page) {
  // Without a '#', find gives npos and substr keeps the whole address. For a page P, P#top stays
  // but P?x=1 does not.
  const std::string_view base = address.substr(0, address.find('#'));
  return base == page;
}

std::string webview2_post_function() {
  // Taken at document start, so that the page's own script cannot put another in its place.
  return R"js((() => {
    const view = window.chrome.webview;
    const waiting = new Map();
    let last = 0;
    view.addEventListener('message', (event) => {
      const answer = event.data;
      const call = answer && waiting.get(answer.id);
      if (!call) {
        return;
      }
      waiting.delete(answer.id);
      if (answer.ok) {
        call.resolve(answer.text);
      } else {
        call.reject(new Error(answer.text));
      }
    });
    return (message) => new Promise((resolve, reject) => {
      last += 1;
      waiting.set(last, { resolve, reject });
      view.postMessage({ id: last, call: message });
    });
  })())js";
}

std::optional<PageCall> read_page_call(std::string_view web_message_json) {
  // With exceptions off, bad JSON gives a discarded value, which fails is_object below.
  const auto message = nlohmann::json::parse(web_message_json, nullptr, false);
  if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
      !message.contains("call")) {
    return std::nullopt;
  }
  return PageCall{message["id"].get<std::int64_t>(), message["call"].dump()};
}

std::string answer_message(std::int64_t id, const bridge::ReplyText& reply) {
  nlohmann::json answer = {{"id", id}, {"ok", reply.ok}, {"text", reply.text}};
  // Invalid UTF-8 in the text becomes U+FFFD; the default handler would throw.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tolvane::app

namespace tolvane::app {

std::string style_sheet_script(std::string_view css) {
  // A JSON string is also a script literal: quotes and line breaks in css arrive escaped.
  const std::string text = nlohmann::json(std::string(css)).dump();
  return "(() => {\n  const sheet = new CSSStyleSheet();\n  sheet.replaceSync(" + text +
         ");\n  document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];\n})();\n";
}

} // namespace tolvane::app
