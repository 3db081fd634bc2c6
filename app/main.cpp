// Tolvane: fixes the settings and paths, and runs as the one instance of its application id: the
// first start opens the main window, a later start only brings that window to the front.
#include <cstdio>
#include <string>
#include <unistd.h>

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include "app/desktop_gtk.h"
#include "app/window.h"
#include "bridge/api.h"
#include "config/program_paths.h"
#include "config/settings.h"
#include "download/folders.h"
#include "history/history_file.h"
#include "tolvane/build_settings.h"

namespace {

using namespace tolvane;

config::Paths paths;
app::MainWindow* main_window = nullptr;

void quit_application() {
  g_application_quit(g_application_get_default());
}

// The first activation opens the window; later ones (a second start, a notification) present it.
void on_activate(GtkApplication* application, gpointer) {
  if (main_window != nullptr) {
    if (!main_window->closed()) {
      gtk_window_present(main_window->window());
    }
    return;
  }
  // The lifetime rule: everything here is static and never destroyed, and main leaves by _exit,
  // so no download outlives what it uses: its worker reports through the Api into the window's
  // page channel. The window needs the Api first; the Api gets its way into the page once, here,
  // before the event loop can start any download.
  static app::GtkDesktop desktop;
  static Api api(
      [] {
        Settings s = config::compiled_settings(paths.history_file, paths.preferences_file);
        s.home_folder = g_get_home_dir();
        const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
        s.default_out = download::usable_default_folder(
            s.default_out, desktop != nullptr ? desktop : "", s.home_folder);
        s.ytdlp_search.automatic = true;
        s.ytdlp_search.program_folder = paths.program_folder;
        s.ytdlp_search.home = s.home_folder;
        s.ytdlp_search.data_folder = paths.data_folder;
        s.ytdlp_search.search_path = g_getenv("PATH") ? g_getenv("PATH") : "";
        return s;
      }(),
      desktop);
  // In parallel with the window's and the web view's start: the page's first frame needs only
  // the top of the history.
  api.read_history_ahead();
  static app::MainWindow window(
      api, app::WindowOptions{paths.ui, paths.icon.empty() ? settings::APP_ICON : paths.icon,
                              quit_application});
  main_window = &window;
  gtk_application_add_window(application, window.window());
  desktop.set_parent(window.window());
  desktop.set_application(G_APPLICATION(application));
  api.attach_page(window.channel());
}

// A signal to end before the window is there ends the application; after, it quits as the user
// would.
void quit_for_signal() {
  if (main_window == nullptr) {
    quit_application();
  } else {
    main_window->quit_without_asking();
  }
}

// A click on a notification is the user's own act but carries no time of its own, and X ignores
// a focus request dated before the last one (GTK would date it at the last key press in the
// window): date it now.
void on_present(GSimpleAction*, GVariant*, gpointer application) {
  if (main_window == nullptr || main_window->closed()) {
    g_application_activate(G_APPLICATION(application));
    return;
  }
  GtkWindow* window = main_window->window();
  guint32 now = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    now = gdk_x11_get_server_time(surface);
  }
#endif
  gtk_window_present_with_time(window, now);
}

} // namespace

int main(int argc, char** argv) {
  app::prepare_page_engine();
  const std::string folder = config::program_folder();
  paths = config::derive_paths(folder, g_get_user_data_dir(), config::runs_installed(folder));
  if (!paths.carried_history.empty()) {
    try {
      history::carry_over_history_file(paths.carried_history, paths.history_file);
    } catch (const std::exception& e) {
      // The page then shows the failing saves; the list beside the executable stays.
      std::fprintf(stderr, "tolvane: %s\n", e.what());
    }
  }

  // gtk_init would abort with a backtrace-like warning; say it in one line instead.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("tolvane: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)\n", stderr);
    return 1;
  }

  // One instance per user session: a second start hands its activation to the first over the
  // session bus and ends, so no two processes write the same history.
  GtkApplication* application =
      gtk_application_new(std::string(config::app_id).c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
  // Activating a notification presents the window.
  GSimpleAction* present = g_simple_action_new("present", nullptr);
  g_signal_connect(present, "activate", G_CALLBACK(on_present), application);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(present));
  g_object_unref(present);
  app::quit_on_signals(quit_for_signal);
  const int status = g_application_run(G_APPLICATION(application), argc, argv);

  // Download threads and their children may still run; end at once without running static
  // destructors under them.
  std::fflush(nullptr);
  _exit(status);
}
