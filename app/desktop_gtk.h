// The desktop as GTK and GIO offer it: a folder chooser over the main window and the default
// handler for a file or folder.
#pragma once

#include <gtk/gtk.h>

#include "bridge/desktop.h"

namespace tolvane::app {

class GtkDesktop final : public bridge::Desktop {
public:
  // The window the chooser is modal over; may be set after construction.
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void pick_folder(const std::string& start_dir, std::function<void(std::string)> done) override;
  void pick_file(const std::string& start_dir, std::function<void(std::string)> done) override;
  void open_path(const std::string& path) override;

private:
  void show_chooser(const char* title, GtkFileChooserAction action, const std::string& start_dir,
                    std::function<void(std::string)> done);

  GtkWindow* parent_ = nullptr;
};

} // namespace tolvane::app
