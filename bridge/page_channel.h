// The one way into the page: script text handed to the web view for evaluation. In the program
// it is the window's PageBatcher, given to the Api once before the event loop; tests give a
// recording one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace tolvane::bridge {

class PageChannel {
public:
  // Called from any thread. Must not block on the page and must swallow every failure.
  virtual void evaluate(std::string script) = 0;

  // The same for one call of a page function as write_call writes it, fn(arg,...), whose first
  // name_length characters are the function's name. A channel that can run calls more cheaply
  // than free script text (PageBatcher does, for floods of reports) overrides this.
  virtual void evaluate_call(std::string call_text, std::size_t name_length) {
    (void)name_length;
    evaluate(std::move(call_text));
  }

  // The same for a call that only restates the newest state of one thing (key: a download's
  // id), such as a progress report within one phase. While it still waits unsent, a later
  // replaceable call with the same key may take its place, so that a page that falls behind
  // gets the newest state instead of every step to it. A channel without a queue runs it as an
  // ordinary call.
  virtual void evaluate_replaceable_call(std::string call_text, std::size_t name_length,
                                         std::uint64_t key) {
    (void)key;
    evaluate_call(std::move(call_text), name_length);
  }

  // The same, with the call's text written by write only when it is needed: a channel that
  // replaces calls writes the text of the one that is sent, not of every one it replaced. write
  // may run on another thread, once at most, and owns what it writes from.
  using CallWriter = std::function<std::string()>;
  virtual void evaluate_replaceable_writer(CallWriter write, std::size_t name_length,
                                           std::uint64_t key) {
    evaluate_replaceable_call(write(), name_length, key);
  }

protected:
  ~PageChannel() = default;
};

} // namespace tolvane::bridge
