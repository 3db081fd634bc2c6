// Tolvane: fixes the settings and paths, opens the main window and runs its event loop.
#include <cstdio>
#include <unistd.h>

#include <gtk/gtk.h>

#include "app/desktop_gtk.h"
#include "app/window.h"
#include "bridge/api.h"
#include "bridge/page_channel.h"
#include "config/program_paths.h"
#include "config/settings.h"
#include "tolvane/build_settings.h"

int main() {
  using namespace tolvane;

  const config::Paths paths = config::derive_paths(config::program_folder());

  // gtk_init would abort with a backtrace-like warning; say it in one line instead.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("tolvane: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)\n", stderr);
    return 1;
  }

  // These live until the process ends; they are never destroyed, so no worker thread can
  // outlive them.
  static app::GtkDesktop desktop;
  static Api api(config::compiled_settings(paths.history_file), desktop);
  static app::MainWindow window(api, app::WindowOptions{paths.ui, settings::APP_ICON, gtk_main_quit});
  desktop.set_parent(window.window());
  bridge::set_page_channel(&window);

  gtk_main();

  // Download threads and their children may still run; end at once without running static
  // destructors under them.
  std::fflush(nullptr);
  _exit(0);
}
