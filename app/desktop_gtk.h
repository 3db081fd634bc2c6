// The desktop as GTK and GIO offer it: a folder chooser over the main window and the default
// handler for a file or folder.
#pragma once

#include <string>

#include <gtk/gtk.h>

#include "bridge/desktop.h"

namespace tolvane::app {

// A GLib or GIO error as the user reads it: the common GIO codes in Chinese; any other error
// with its English words after 详细信息, since they are all there is to say.
std::string gio_error_text(const GError* error);

class GtkDesktop final : public bridge::Desktop {
public:
  // The window the chooser is modal over; may be set after construction.
  void set_parent(GtkWindow* parent) { parent_ = parent; }

  void pick_folder(const std::string& start_dir, std::function<void(std::string)> done) override;
  void pick_file(const std::string& start_dir, std::function<void(std::string)> done) override;
  void open_path(const std::string& path) override;
  // Over org.freedesktop.FileManager1.ShowItems on the session bus.
  void show_item(const std::string& file, std::function<void(bool)> done) override;
  // A GNotification from the application, unless the parent window is the active one. Without
  // an application (the host tests' windows) nothing is sent.
  bool notify(const std::string& title, const std::string& body) override;
  void set_application(GApplication* application) { application_ = application; }

private:
  void show_chooser(const char* title, GtkFileChooserAction action, const std::string& start_dir,
                    std::function<void(std::string)> done);

  GtkWindow* parent_ = nullptr;
  GApplication* application_ = nullptr;
};

} // namespace tolvane::app
