#include "app/window_win32.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <dwmapi.h>
#include <shellscalingapi.h>

#include "app/window_traits.h"
#include "os/utf16_win32.h"

namespace tolvane::app {

namespace {

// Runs the tasks queued by post(); one message may carry several.
constexpr UINT run_tasks_message = WM_APP + 1;

// DWMWA_USE_IMMERSIVE_DARK_MODE, named in newer SDKs only (Windows 10 20H1 and later).
constexpr DWORD dark_title_bar_attribute = 20;

// Whether the user chose the dark mode for apps (Settings → Personalisation → Colours).
bool apps_use_dark_mode() {
  DWORD light = 1;
  DWORD size = sizeof light;
  const LSTATUS status = ::RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  // A value that is missing, unreadable or not a DWORD counts as light mode.
  return status == ERROR_SUCCESS && light == 0;
}

// Sizes are given at 96 DPI: a width of 820 at 144 DPI gives 820 * 144 / 96 = 1230 pixels. MulDiv
// keeps a 64-bit intermediate product and rounds to nearest.
int scaled(int pixels, UINT dpi) {
  return ::MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

UINT dpi_of(HWND window) {
  const UINT dpi = window != nullptr ? ::GetDpiForWindow(window) : ::GetDpiForSystem();
  // GetDpiForWindow returns 0 for an invalid handle; the fallback leaves sizes unscaled instead of
  // shrinking them to nothing.
  return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
}

// The outer size whose client area is width × height at dpi.
SIZE outer_size(int width, int height, DWORD style, UINT dpi) {
  RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
  ::AdjustWindowRectExForDpi(&rect, style, FALSE, 0, dpi);
  // The adjustment moves left and top below zero to make room for the frame, so the size is the
  // difference of the edges, not right and bottom alone.
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

preferences::Rect rect_of(const RECT& r) {
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

BOOL CALLBACK add_work_area(HMONITOR monitor, HDC, LPRECT, LPARAM areas) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  if (::GetMonitorInfoW(monitor, &info)) {
    reinterpret_cast<std::vector<preferences::Rect>*>(areas)->push_back(rect_of(info.rcWork));
  }
  return TRUE;
}

// The DPI of the monitor a rectangle of the desktop is on (the nearest when on none).
UINT dpi_at(const preferences::Rect& place) {
  const RECT rect{place.x, place.y, place.x + place.width, place.y + place.height};
  UINT x = 0;
  UINT y = 0;
  if (FAILED(::GetDpiForMonitor(::MonitorFromRect(&rect, MONITOR_DEFAULTTONEAREST),
                                MDT_EFFECTIVE_DPI, &x, &y)) ||
      x == 0) {
    return USER_DEFAULT_SCREEN_DPI;
  }
  return x;
}

// The kept place as an outer rectangle in the desktop's pixels, on the monitors there are now
// (their work areas); nothing when there are none. Its size follows the DPI of the monitor it
// lands on: with monitors of different scales, a second pass once the first has moved it.
std::optional<preferences::Rect> opening_place(const preferences::Rect& kept, DWORD style) {
  std::vector<preferences::Rect> areas;
  ::EnumDisplayMonitors(nullptr, nullptr, add_work_area, reinterpret_cast<LPARAM>(&areas));
  UINT dpi = dpi_at(kept);
  std::optional<preferences::Rect> fitted;
  for (int pass = 0; pass < 2; ++pass) {
    const SIZE size = outer_size(kept.width, kept.height, style, dpi);
    const SIZE least = outer_size(window_traits::min_width, window_traits::min_height, style, dpi);
    fitted =
        preferences::fit_to_monitors({kept.x, kept.y, size.cx, size.cy}, areas, least.cx, least.cy);
    if (!fitted || dpi_at(*fitted) == dpi) {
      break;
    }
    dpi = dpi_at(*fitted);
  }
  return fitted;
}

// Loaded from the file when something is there; a file that is no icon leaves the default one.
HICON load_icon(const std::string& path) {
  std::error_code ec;
  const std::wstring file = os::widen(path);
  if (path.empty() || !std::filesystem::exists(std::filesystem::path(file), ec)) {
    return nullptr;
  }
  // Without LR_SHARED the icon belongs to the caller; the destructor destroys it.
  return static_cast<HICON>(
      ::LoadImageW(nullptr, file.c_str(), IMAGE_ICON, 0, 0, LR_LOADFROMFILE | LR_DEFAULTSIZE));
}

// The class has no background brush, so WM_ERASEBKGND in handle() does the filling. The redraw
// styles repaint the whole client area when its width or height changes.
void register_class(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  info.style = CS_HREDRAW | CS_VREDRAW;
  info.lpfnWndProc = procedure;
  info.hInstance = instance;
  info.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  info.lpszClassName = window_class_name;
  ::RegisterClassExW(&info); // a second window of the class (a test) finds it registered
}

} // namespace

Win32Window::Win32Window(Win32WindowOptions options) : options_(std::move(options)) {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  register_class(instance, procedure);
  background_ =
      ::CreateSolidBrush(RGB(window_traits::background_red, window_traits::background_green,
                             window_traits::background_blue));
  const DWORD style = WS_OVERLAPPEDWINDOW;
  const std::optional<preferences::Rect> kept =
      options_.place ? opening_place(*options_.place, style) : std::nullopt;
  const SIZE size = outer_size(window_traits::width, window_traits::height, style, dpi_of(nullptr));
  // Made where it opens: a window moved there later would take the new monitor's DPI as a
  // change, and scale a size already scaled for it.
  window_ = ::CreateWindowExW(0, window_class_name, os::widen(window_traits::title).c_str(), style,
                              kept ? kept->x : CW_USEDEFAULT, kept ? kept->y : CW_USEDEFAULT,
                              kept ? kept->width : size.cx, kept ? kept->height : size.cy, nullptr,
                              nullptr, instance, this);
  if (window_ == nullptr) {
    return;
  }
  if (!kept) {
    // The default place was chosen for the system's DPI; on another monitor the size follows it.
    const SIZE here =
        outer_size(window_traits::width, window_traits::height, style, dpi_of(window_));
    ::SetWindowPos(window_, nullptr, 0, 0, here.cx, here.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  maximized_ = kept && options_.maximized;
  icon_ = load_icon(options_.icon_path);
  if (icon_ != nullptr) {
    ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  follow_dark_mode();
}

void Win32Window::show() {
  if (window_ != nullptr) {
    ::ShowWindow(window_, maximized_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    ::UpdateWindow(window_);
  }
}

// Must run on the thread that made the window, as DestroyWindow works only there. With the user
// data cleared first, WM_DESTROY goes to the default procedure, so neither options_.destroyed nor
// PostQuitMessage is called.
Win32Window::~Win32Window() {
  {
    const std::lock_guard lock(mutex_);
    gone_ = true;
    tasks_.clear();
  }
  if (window_ != nullptr) {
    // What the callbacks reach may be gone before the window: it goes without telling them.
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (icon_ != nullptr) {
    ::DestroyIcon(icon_);
  }
  ::DeleteObject(background_);
}

void Win32Window::post(std::function<void()> task) {
  const std::lock_guard lock(mutex_);
  if (gone_) {
    return;
  }
  // Three tasks posted before the loop gets to them send one message, and run_posted_tasks() runs
  // all three in order.
  const bool first = tasks_.empty();
  tasks_.push_back(std::move(task));
  // One message for a run of tasks: a flood of reports does not fill the thread's message queue.
  if (first) {
    ::PostMessageW(window_, run_tasks_message, 0, 0);
  }
}

void Win32Window::run_posted_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    const std::lock_guard lock(mutex_);
    // The queue is emptied under the lock but run without it, so a task may itself call post().
    // That call finds tasks_ empty and sends a new message, which leaves the new task for a later
    // turn of the loop.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) {
    task();
  }
}

void Win32Window::after(std::chrono::milliseconds delay, std::function<void()> task) {
  if (window_ == nullptr) {
    return;
  }
  // Ids start at 1 and are not reused, so a late WM_TIMER cannot run a newer task. If SetTimer
  // fails, the task is dropped.
  const UINT_PTR id = next_timer_++;
  if (::SetTimer(window_, id, static_cast<UINT>(delay.count()), nullptr) != 0) {
    timers_.emplace(id, std::move(task));
  }
}

void Win32Window::run_timer(UINT_PTR id) {
  ::KillTimer(window_, id); // once
  // A WM_TIMER with no entry here is ignored.
  const auto found = timers_.find(id);
  if (found == timers_.end()) {
    return;
  }
  // Moved out and erased before it runs: the task may call after(), or close the window, which
  // clears timers_, without destroying the function being executed.
  const std::function<void()> task = std::move(found->second);
  timers_.erase(found);
  task();
}

// Bypasses WM_CLOSE, so may_close is not asked. DestroyWindow delivers WM_DESTROY and WM_NCDESTROY
// before it returns, which leaves window_ null and makes a second call harmless.
void Win32Window::close_now() {
  if (window_ != nullptr) {
    ::DestroyWindow(window_);
  }
}

void Win32Window::bring_forward(HWND window) {
  if (::IsIconic(window)) {
    ::ShowWindow(window, SW_RESTORE);
  }
  ::SetForegroundWindow(window);
}

void Win32Window::tell_place() {
  WINDOWPLACEMENT placement{};
  placement.length = sizeof placement;
  if (!options_.closed_at || !::GetWindowPlacement(window_, &placement)) {
    return;
  }
  // The normal rectangle is in workspace coordinates, which start at the primary monitor's work
  // area; the desktop's start at the monitor itself.
  RECT normal = placement.rcNormalPosition;
  MONITORINFO primary{};
  primary.cbSize = sizeof primary;
  if (::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &primary)) {
    ::OffsetRect(&normal, primary.rcWork.left - primary.rcMonitor.left,
                 primary.rcWork.top - primary.rcMonitor.top);
  }
  const preferences::Rect outer = rect_of(normal);
  const UINT dpi = dpi_at(outer);
  const SIZE frame = outer_size(0, 0, WS_OVERLAPPEDWINDOW, dpi);
  const auto unscaled = [dpi](LONG pixels) {
    return ::MulDiv(static_cast<int>(pixels), USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi));
  };
  const bool maximized =
      placement.showCmd == SW_SHOWMAXIMIZED ||
      (placement.showCmd == SW_SHOWMINIMIZED && (placement.flags & WPF_RESTORETOMAXIMIZED) != 0);
  options_.closed_at(
      {outer.x, outer.y, unscaled(outer.width - frame.cx), unscaled(outer.height - frame.cy)},
      maximized);
}

void Win32Window::follow_dark_mode() {
  const BOOL dark = apps_use_dark_mode() ? TRUE : FALSE;
  options_.set_window_attribute(window_, dark_title_bar_attribute, &dark, sizeof dark);
}

int Win32Window::run_message_loop() {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  // After WM_QUIT, wParam holds the code given to PostQuitMessage, which is 0 in handle().
  return static_cast<int>(message.wParam);
}

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // Some messages, such as the first WM_GETMINMAXINFO, come before WM_NCCREATE has stored the
  // pointer; others come after it was cleared.
  if (self == nullptr) {
    return ::DefWindowProcW(window, message, wparam, lparam);
  }
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
  case run_tasks_message:
    run_posted_tasks();
    return 0;
  case WM_TIMER:
    run_timer(static_cast<UINT_PTR>(wparam));
    return 0;
  case WM_GETMINMAXINFO: {
    const SIZE least = outer_size(window_traits::min_width, window_traits::min_height,
                                  WS_OVERLAPPEDWINDOW, dpi_of(window_));
    auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
    info->ptMinTrackSize = POINT{least.cx, least.cy};
    return 0;
  }
  case WM_DPICHANGED: {
    // Per-monitor DPI: take the size Windows proposes for the new monitor.
    const auto* proposed = reinterpret_cast<const RECT*>(lparam);
    ::SetWindowPos(window_, nullptr, proposed->left, proposed->top,
                   proposed->right - proposed->left, proposed->bottom - proposed->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
  }
  case WM_SETTINGCHANGE:
    // "ImmersiveColorSet": the user switched between light and dark.
    if (lparam != 0 &&
        ::lstrcmpW(reinterpret_cast<const wchar_t*>(lparam), L"ImmersiveColorSet") == 0) {
      follow_dark_mode();
    }
    break;
  case WM_ERASEBKGND: {
    RECT client;
    ::GetClientRect(window_, &client);
    ::FillRect(reinterpret_cast<HDC>(wparam), &client, background_);
    return 1;
  }
  case WM_SIZE:
    if (options_.resized) {
      RECT client;
      ::GetClientRect(window_, &client);
      options_.resized(client);
    }
    return 0;
  case WM_CLOSE:
    if (!options_.may_close || options_.may_close()) {
      ::DestroyWindow(window_);
    }
    return 0;
  case WM_DESTROY: {
    {
      const std::lock_guard lock(mutex_);
      gone_ = true;
      tasks_.clear();
    }
    timers_.clear(); // Windows ends the window's timers with it
    tell_place();
    if (options_.destroyed) {
      options_.destroyed();
    }
    ::PostQuitMessage(0);
    return 0;
  }
  case WM_NCDESTROY: {
    const LRESULT result = ::DefWindowProcW(window_, message, wparam, lparam);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    window_ = nullptr;
    return result;
  }
  default:
    break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

} // namespace tolvane::app
