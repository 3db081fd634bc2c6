// The floor for the whole-program figures: the least a GTK 3 + WebKitGTK program does to show a
// local page, an 820x680 window with a web view loading the (blank) HTML file named by argv[1].
// Nothing else: default web context, no user scripts, no handlers.
#include <stdio.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: floor_window PAGE.html\n", stderr);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    fputs("floor_window: cannot open a display\n", stderr);
    return 1;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 820, 680);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GFile* file = g_file_new_for_commandline_arg(argv[1]);
  char* uri = g_file_get_uri(file);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  g_object_unref(file);

  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
