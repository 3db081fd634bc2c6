// Where the main window opens: the size and position it had when it last closed, kept in the
// preferences ("window"), brought back onto a monitor that is there now. The position is in the
// desktop's own coordinates, the size that of the window's content in device-independent pixels
// (what GTK calls the window's size; on Windows 96 per inch), so that a window keeps the size it
// looked when the display's scale changes.
#pragma once

#include <optional>
#include <vector>

#include "preferences/preferences.h"

namespace tolvane::preferences {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// The "window" preference's value as a rectangle; nothing when none was kept or it is not one.
std::optional<Rect> window_place(const Json& preferences);
// Whether the window was maximised when it closed ("maximized", kept only where the host knows
// it: the Windows host; GTK's value never holds it).
bool window_maximized(const Json& preferences);
// The value the "window" preference keeps for the rectangle: the rectangle alone unless maximised.
Json window_place_value(const Rect& place, bool maximized = false);

// The kept place fitted to the monitors of now (their work areas): no larger than the monitor it
// overlaps most (or the first, when it overlaps none, as when that monitor is gone), no smaller
// than the minimum, and moved wholly onto that monitor. Nothing without monitors.
std::optional<Rect> fit_to_monitors(const Rect& kept, const std::vector<Rect>& monitors,
                                    int min_width, int min_height);

} // namespace tolvane::preferences
