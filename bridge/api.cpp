// The routines that write into the page: each call names its page function's entry.
#include "bridge/api.h"

#include <cstdint>
#include <utility>

#include "bridge/page_channel.h"

namespace tolvane {

void Api::_js(const bridge::PageFunction& fn, std::initializer_list<bridge::ScriptArg> args) const {
  // Nothing the page does may disturb the caller: a missing page drops the call, and any failure
  // on the way is swallowed.
  try {
    if (channel_ == nullptr) {
      return;
    }
    channel_->evaluate_call(bridge::write_call(fn.name, std::span(args.begin(), args.size())),
                            fn.name.size());
  } catch (...) {
  }
}

void Api::_js_replaceable(const bridge::PageFunction& fn, std::vector<bridge::ScriptArg> args,
                          long long key) const {
  try {
    if (channel_ == nullptr) {
      return;
    }
    if (!fn.replaceable) {
      // The table says every call of it counts: it goes as an ordinary call.
      channel_->evaluate_call(bridge::write_call(fn.name, std::span(args.data(), args.size())),
                              fn.name.size());
      return;
    }
    channel_->evaluate_replaceable_writer(
        [name = std::string(fn.name), args = std::move(args)] {
          return bridge::write_call(name, std::span(args.data(), args.size()));
        },
        fn.name.size(), static_cast<std::uint64_t>(key));
  } catch (...) {
  }
}

void Api::_row_state(long long id, std::string_view state, std::string title) const {
  _js(bridge::page::setRowState, {std::string(state), std::move(title), id});
}

void Api::_progress(ScriptNumber pct, std::string phase, std::string detail, std::string speed,
                    std::string eta) const {
  bridge::ScriptArg number = std::visit([](auto v) -> bridge::ScriptArg { return v; }, pct);
  _js(bridge::page::setProgress,
      {std::move(number), std::move(phase), std::move(detail), std::move(speed), std::move(eta)});
}

void Api::_progress(const ProgressReport& r) const {
  _progress(r.pct, r.phase, r.detail, r.speed, r.eta);
}

} // namespace tolvane
