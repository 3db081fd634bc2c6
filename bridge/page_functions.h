// The page functions the host calls, in one table: every call into the page names its entry
// here (Api::_js takes an entry, not a text), and the host tests ask the real page for each. A
// new page function is one entry here and its definition in resources/ui.html.
#pragma once

#include <span>
#include <string_view>

namespace tolvane::bridge {

struct PageFunction {
  std::string_view name;
  // How many values the host passes: the page's parameters, in order.
  int arguments;
  // A newer call of the same download may take an unsent one's place (a percentage within one
  // phase); every other call is always delivered.
  bool replaceable;
};

namespace page {
// pct, phase, detail, speed, eta, id: one progress report of a download.
inline constexpr PageFunction setProgress{"setProgress", 6, true};
// state, title, id: what the report values cannot say (queued, running, titled, how it ended).
inline constexpr PageFunction setRowState{"setRowState", 3, false};
// item, id: a finished download, for the history.
inline constexpr PageFunction addItem{"addItem", 2, false};
// reason: a finish's history entry could not be saved (it stays for the next save).
inline constexpr PageFunction historyNotSaved{"historyNotSaved", 1, false};
// list (JSON text), id: the items of an address of several.
inline constexpr PageFunction showParts{"showParts", 2, false};
// reason, advice, raw, id: why a download failed.
inline constexpr PageFunction explainFailure{"explainFailure", 4, false};
// version, warning, fix, whereabouts, update, command, dismissible: the tools' check (see
// download::HealthNotice).
inline constexpr PageFunction showHealth{"showHealth", 7, false};
// state ("running", "done", "failed", "refused"), text, raw: 更新's progress and outcome.
inline constexpr PageFunction showUpdate{"showUpdate", 3, false};
// count: the window is being closed while downloads run or wait.
inline constexpr PageFunction askQuit{"askQuit", 1, false};
// The last worker has reported after a quit: the page may save and close.
inline constexpr PageFunction readyToQuit{"readyToQuit", 0, false};
// The window is being closed with nothing running: the page closes it once its last history
// change (a clear, an undo) has been answered; finishes are on disk before the page hears of them.
inline constexpr PageFunction closeWhenSaved{"closeWhenSaved", 0, false};
// The program is told to end (a signal): the page quits as 取消下载并退出 does, without asking.
inline constexpr PageFunction quitNow{"quitNow", 0, false};
} // namespace page

std::span<const PageFunction> page_functions();

} // namespace tolvane::bridge
