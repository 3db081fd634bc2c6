// Tolvane: fixes the settings and paths, opens the main window and runs its event loop.
#include <cstdio>
#include <unistd.h>

#include <gtk/gtk.h>

#include "app/desktop_gtk.h"
#include "app/window.h"
#include "bridge/api.h"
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

  // The lifetime rule: everything here is static and never destroyed, and main leaves by _exit,
  // so no download outlives what it uses: its worker reports through the Api into the window's
  // page channel. The window needs the Api first; the Api gets its way into the page once, here,
  // before the event loop can start any download.
  static app::GtkDesktop desktop;
  static Api api(config::compiled_settings(paths.history_file, paths.preferences_file), desktop);
  static app::MainWindow window(api,
                                app::WindowOptions{paths.ui, settings::APP_ICON, gtk_main_quit});
  desktop.set_parent(window.window());
  api.attach_page(window.channel());

  gtk_main();

  // Download threads and their children may still run; end at once without running static
  // destructors under them.
  std::fflush(nullptr);
  _exit(0);
}
