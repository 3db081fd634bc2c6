// The main window on Windows, without the web engine: a top-level Win32 window with the
// program's title, size, minimum size, background colour, icon and title bar, the thread's
// message loop, and a queue of tasks that any thread may hand to the window's (UI) thread.
// The web engine's adapter (webview2_win32.h) fills the client area and answers the close.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "os/windows_win32.h"
#include "preferences/window_place.h"

#include <dwmapi.h>

namespace tolvane::app {

// The window class: a second start finds the first one's window by it.
inline constexpr const wchar_t* window_class_name = L"TolvaneMainWindow";

struct Win32WindowOptions {
  std::string icon_path; // an .ico file; set as the window icon when something exists there
  // The window was asked to close (its close box, Alt+F4, the taskbar): return true to let it
  // close now; false keeps it open (the page then asks, and close_now() follows).
  std::function<bool()> may_close;
  std::function<void(const RECT& client)> resized; // the client area changed (also at first show)
  std::function<void()> destroyed;                 // the window is gone; the loop ends after it
  // Where it opens: the place it had when it last closed (preferences/window_place.h: the
  // position in the desktop's pixels, the client size in device-independent ones), fitted to the
  // monitors of now; the default size where Windows puts a new window otherwise.
  std::optional<preferences::Rect> place;
  bool maximized = false;
  // Its place as it goes, in the same terms: the normal one, also while maximised or minimised.
  std::function<void(const preferences::Rect& place, bool maximized)> closed_at;
  // Sets a DWM attribute (the dark title bar): DWM's own; a test records what it was handed, as
  // wine's DWM keeps nothing.
  HRESULT(WINAPI* set_window_attribute)(HWND, DWORD, LPCVOID, DWORD) = ::DwmSetWindowAttribute;
};

class Win32Window {
public:
  explicit Win32Window(Win32WindowOptions options);
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;
  ~Win32Window();

  // Created hidden: what fills it is made first, then show() brings it up.
  void show();
  HWND handle() const { return window_; }

  // From any thread: run task on the window's thread, after every task posted before it. Tasks
  // posted after the window is gone are dropped.
  void post(std::function<void()> task);
  // On the window's thread: run task once on it after delay, unless the window is gone first.
  void after(std::chrono::milliseconds delay, std::function<void()> task);
  // On the window's thread: close without asking (the page said so, or nothing runs).
  void close_now();
  // Brings the window to the front, restored when minimised (a second start asks for this).
  static void bring_forward(HWND window);

  // Runs the thread's message loop until the window is gone; returns the exit code.
  static int run_message_loop();

private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void run_posted_tasks();
  void run_timer(UINT_PTR id);
  void follow_dark_mode();
  void tell_place();

  Win32WindowOptions options_;
  HWND window_ = nullptr;
  HBRUSH background_ = nullptr;
  HICON icon_ = nullptr;
  bool maximized_ = false;                           // shown maximised: so it was when it closed
  std::map<UINT_PTR, std::function<void()>> timers_; // window's thread only
  UINT_PTR next_timer_ = 1;

  std::mutex mutex_; // guards tasks_ and gone_
  std::deque<std::function<void()>> tasks_;
  bool gone_ = false;
};

} // namespace tolvane::app
