// The desktop as the Windows shell offers it: the system's folder chooser (IFileOpenDialog) and
// the default action for a file or folder (ShellExecuteExW). A WebView2 window would hand its
// own window as the owner.
#pragma once

#include "bridge/desktop.h"
#include "os/windows_win32.h"

namespace tolvane::app {

class Win32Desktop final : public bridge::Desktop {
public:
  // The window the chooser is modal over; may be set after construction.
  void set_owner(HWND owner) { owner_ = owner; }

  // Modal: the chooser runs its own message loop until the user answers, as every Windows
  // program's does, and done runs when it returns. Throws std::runtime_error when there is no
  // chooser to show.
  void pick_folder(const std::string& start_dir, std::function<void(std::string)> done) override;
  void pick_file(const std::string& start_dir, std::function<void(std::string)> done) override;
  void open_path(const std::string& path) override;
  // Not offered here yet: 打开文件夹 opens the folder, and no notification is sent.
  void show_item(const std::string&, std::function<void(bool)> done) override { done(false); }
  bool notify(const std::string&, const std::string&) override { return false; }

private:
  HWND owner_ = nullptr;
};

} // namespace tolvane::app
