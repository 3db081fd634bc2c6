// The floor for the whole-program figures: the least a GTK 3 + WebKitGTK program does to show a
// local page, an 820x680 window with a web view loading the (blank) HTML file named on the
// command line. Nothing else: default web context, no user scripts, no handlers; only its cache
// model may be set, so that the floor holds its memory the way tolvane does.
//
//   floor_window [--cache-model=document-viewer|web-browser|default] PAGE.html
#include <stdio.h>
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char cache_option[] = "--cache-model=";

// 1 when the name is one of ours (model set), 0 for "default" (WebKit's own left alone), -1 else.
static int cache_model_named(const char* name, WebKitCacheModel* model) {
  if (strcmp(name, "document-viewer") == 0) {
    *model = WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
    return 1;
  }
  if (strcmp(name, "web-browser") == 0) {
    *model = WEBKIT_CACHE_MODEL_WEB_BROWSER;
    return 1;
  }
  return strcmp(name, "default") == 0 ? 0 : -1;
}

int main(int argc, char** argv) {
  int set_model = 0;
  WebKitCacheModel model = WEBKIT_CACHE_MODEL_WEB_BROWSER;
  if (argc == 3 && strncmp(argv[1], cache_option, sizeof cache_option - 1) == 0) {
    set_model = cache_model_named(argv[1] + sizeof cache_option - 1, &model);
    argv[1] = argv[2];
    argc = 2;
  }
  if (argc != 2 || set_model < 0) {
    fputs("usage: floor_window [--cache-model=document-viewer|web-browser|default] PAGE.html\n",
          stderr);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    fputs("floor_window: cannot open a display\n", stderr);
    return 1;
  }
  if (set_model) {
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), model);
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
