// Keys as the user presses them: the X server's, into a test's own window, a turn at the
// display's one keyboard at a time (xdotool). Included last: Xlib's macros (None, Bool, ...)
// would break headers after it.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "keyboard_turn.h"

#include <gdk/gdkx.h>

extern char** environ;

namespace tolvane::testing_host {

inline void press_keys(GtkWindow* window, const std::vector<std::string>& keys) {
  const testing_keyboard::KeyboardTurn turn(std::chrono::seconds(120));
  ASSERT_TRUE(turn.held()) << "no turn at the keyboard: another test kept it";
  const std::string id =
      std::to_string(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window))));
  std::vector<std::string> argv = {"/usr/bin/xdotool", "windowfocus", "--sync", id, "key"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  std::vector<char*> args;
  for (std::string& a : argv) {
    args.push_back(a.data());
  }
  args.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool failed";
}

} // namespace tolvane::testing_host
