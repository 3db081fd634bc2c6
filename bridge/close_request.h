// What a host does when the user asks to close its window (the close box, Alt+F4, the taskbar):
// one rule for every host. With downloads running or waiting the page asks first (askQuit);
// with nothing running, a finish may still be on its way into history.json, so the page closes
// the window (closeWindow) once its last save is done (closeWhenSaved); before the page has
// loaded nothing of it can be unsaved, and the window closes at once.
#pragma once

#include <chrono>
#include <cstddef>

namespace tolvane {
class Api;
}

namespace tolvane::bridge {

enum class CloseStep {
  close_now,     // nothing can be lost
  ask_user,      // the page asks; closeWindow follows the user's answer, or nothing does
  wait_for_save, // the page saves, then calls closeWindow; the host closes after
                 // close_fallback anyway, so that a page that cannot answer keeps no window
};

// How long a host waits for closeWindow after closeWhenSaved.
inline constexpr std::chrono::seconds close_fallback{20};

// page_said_close: the page has called closeWindow (the host then closes without asking again).
// active: downloads running or waiting. page_loaded: the page's script has run.
CloseStep close_step(bool page_said_close, std::size_t active, bool page_loaded);

// close_step for api's downloads, with the page told what it must do (askQuit with their
// count, or closeWhenSaved).
CloseStep answer_close_request(const Api& api, bool page_said_close, bool page_loaded);

} // namespace tolvane::bridge
