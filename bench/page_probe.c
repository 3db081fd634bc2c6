// Preloaded (LD_PRELOAD) into a program under measurement, so that the program itself stays as it
// ships. It hooks webkit_web_view_load_uri and, before the load starts, gives that view a user
// script that watches the page, plus two message handlers of its own. Each event is written as
// "name nanoseconds\n" (CLOCK_MONOTONIC, as seen in the UI process) to the file descriptor named by
// PAGE_PROBE_FD:
//   load-finished     WebKit's WEBKIT_LOAD_FINISHED for the view
//   load-painted      the first frame after the document's load event
//   history-rendered  the first frame after the page shows the top of a history of
//                     PAGE_PROBE_ITEMS entries (only when PAGE_PROBE_ITEMS is set): #count says
//                     PAGE_PROBE_ITEMS and #history holds either that many entries or enough
//                     of the first ones to fill its scrolling box (the page keeps only the
//                     rows near the visible part of a long list in the document)
// The history is looked for every 4 ms (frame callbacks asked for early were now and then never
// called, and a MutationObserver missed it too), so the figure may be up to ~4 ms late;
// "first frame after" is a setTimeout(0) queued from requestAnimationFrame: it runs once the
// rendering update that drew the change is over.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <webkit2/webkit2.h>

static const char watch_script[] =
    "(() => {\n"
    "  const want = %d;\n"
    "  const post = (name) => window.webkit.messageHandlers[name].postMessage(0);\n"
    "  const afterFrame = (name) => requestAnimationFrame(() => setTimeout(() => post(name), 0));\n"
    "  if (want > 0) {\n"
    "    const done = () => {\n"
    "      const h = document.getElementById('history'), c = document.getElementById('count');\n"
    "      if (h === null || c === null || h.hidden || c.textContent !== String(want)) return "
    "false;\n"
    "      const last = h.lastElementChild;\n"
    "      if (last === null) return false;\n"
    "      if (h.childElementCount >= want) return true;\n"
    "      return last.getBoundingClientRect().bottom >= "
    "h.parentElement.getBoundingClientRect().bottom;\n"
    "    };\n"
    "    let fired = false;\n"
    "    const timer = setInterval(() => {\n"
    "      if (!fired && done()) { fired = true; clearInterval(timer); "
    "afterFrame('probeHistoryRendered'); }\n"
    "    }, 4);\n"
    "  }\n"
    "  addEventListener('load', () => afterFrame('probeLoadPainted'));\n"
    "})();\n";

static int probe_fd = -1;
static int probe_items = 0;

// Read once and taken out of the environment, so that WebKit's own child processes start
// without the probe and without a stray descriptor number.
__attribute__((constructor)) static void take_settings(void) {
  const char* fd_text = getenv("PAGE_PROBE_FD");
  const char* items = getenv("PAGE_PROBE_ITEMS");
  if (fd_text != NULL) {
    probe_fd = atoi(fd_text);
    fcntl(probe_fd, F_SETFD, FD_CLOEXEC);
  }
  probe_items = items != NULL ? atoi(items) : 0;
  unsetenv("LD_PRELOAD");
  unsetenv("PAGE_PROBE_FD");
  unsetenv("PAGE_PROBE_ITEMS");
}

static void emit(const char* name) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  if (probe_fd < 0) {
    return;
  }
  char line[96];
  const int n = snprintf(line, sizeof line, "%s %lld\n", name,
                         (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
  if (write(probe_fd, line, (size_t)n) < 0) {
    // Nobody listening: nothing to do.
  }
}

static void on_history_rendered(WebKitUserContentManager* m, gpointer result, gpointer data) {
  (void)m, (void)result, (void)data;
  emit("history-rendered");
}

static void on_load_painted(WebKitUserContentManager* m, gpointer result, gpointer data) {
  (void)m, (void)result, (void)data;
  emit("load-painted");
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view, (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    emit("load-finished");
  }
}

static void attach(WebKitWebView* view) {
  static gboolean attached = FALSE;
  if (attached) {
    return;
  }
  attached = TRUE;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-received::probeHistoryRendered",
                   G_CALLBACK(on_history_rendered), NULL);
  g_signal_connect(content, "script-message-received::probeLoadPainted",
                   G_CALLBACK(on_load_painted), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "probeHistoryRendered");
  webkit_user_content_manager_register_script_message_handler(content, "probeLoadPainted");

  char* source = g_strdup_printf(watch_script, probe_items);
  WebKitUserScript* script =
      webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(source);

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  typedef void (*LoadUri)(WebKitWebView*, const gchar*);
  static LoadUri real = NULL;
  if (real == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "webkit_web_view_load_uri");
    memcpy(&real, &symbol, sizeof real); // POSIX lets data and function pointers share a form
  }
  attach(view);
  real(view, uri);
}
