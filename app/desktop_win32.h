// The desktop as the Windows shell offers it: the system's folder chooser (IFileOpenDialog), the
// default action for a file or folder (ShellExecuteExW), Explorer showing a file selected
// (SHOpenFolderAndSelectItems), and a notification when a download ends while the window is in
// the background: the taskbar button flashes and a balloon of the notification area says what
// ended (Windows 10 and 11 show it as a toast). A toast of its own would need an application id
// registered through a Start menu shortcut and WinRT, which a portable copy has neither of.
#pragma once

#include "bridge/desktop.h"
#include "os/windows_win32.h"

#include <shellapi.h>
#include <shlobj.h>

namespace tolvane::app {

// The shell's calls whose effect cannot be watched under wine (Explorer's window with the file
// selected, the taskbar button's flashing, the balloon): the program uses the shell's own, a
// test gives recorders of what they were handed.
struct ShellCalls {
  HRESULT(WINAPI* open_folder_and_select)
  (PCIDLIST_ABSOLUTE, UINT, PCUITEMID_CHILD_ARRAY, DWORD) = ::SHOpenFolderAndSelectItems;
  BOOL(WINAPI* flash_window)(PFLASHWINFO) = ::FlashWindowEx;
  BOOL(WINAPI* notify_icon)(DWORD, PNOTIFYICONDATAW) = ::Shell_NotifyIconW;
};

class Win32Desktop final : public bridge::Desktop {
public:
  Win32Desktop() = default;
  explicit Win32Desktop(ShellCalls shell) : shell_(shell) {}

  // The window the chooser is modal over; may be set after construction.
  void set_owner(HWND owner) { owner_ = owner; }

  // Modal: the chooser runs its own message loop until the user answers, as every Windows
  // program's does, and done runs when it returns. Throws std::runtime_error when there is no
  // chooser to show.
  void pick_folder(const std::string& start_dir, std::function<void(std::string)> done) override;
  void pick_file(const std::string& start_dir, std::function<void(std::string)> done) override;
  void open_path(const std::string& path) override;
  void show_item(const std::string& file, std::function<void(bool)> done) override;
  // Only while the owner window is not the foreground window; answers whether it told.
  bool notify(const std::string& title, const std::string& body) override;
  // The notification area's icon goes with the window (else it stays until the mouse passes).
  void remove_notification_icon();

private:
  ShellCalls shell_;
  HWND owner_ = nullptr;
  bool notification_icon_ = false;
};

} // namespace tolvane::app
