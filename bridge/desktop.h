// What the bridge asks of the desktop: a folder chooser and the shell's default action. The host
// implements it with GTK/GIO; the core only sees this interface.
#pragma once

#include <functional>
#include <string>

namespace tolvane::bridge {

class Desktop {
public:
  // Shows a modal folder chooser starting in start_dir (when it exists) and calls done with the
  // chosen absolute path, or "" when cancelled. done runs later, on the main loop.
  virtual void pick_folder(const std::string& start_dir, std::function<void(std::string)> done) = 0;
  // The same for one existing file (a cookies.txt).
  virtual void pick_file(const std::string& start_dir, std::function<void(std::string)> done) = 0;
  // Asks the desktop to open a file or folder with its default handler. Throws std::runtime_error
  // with a readable message when the shell refuses.
  virtual void open_path(const std::string& path) = 0;
  // Asks the file manager to show the file selected in its folder, and calls done with whether
  // it did (false where the desktop offers no such thing). done runs later, on the main loop.
  virtual void show_item(const std::string& file, std::function<void(bool)> done) = 0;
  // Shows a desktop notification unless the program's window has the focus; answers whether one
  // was sent. Activating it brings the window forward.
  virtual bool notify(const std::string& title, const std::string& body) = 0;

protected:
  ~Desktop() = default;
};

} // namespace tolvane::bridge
