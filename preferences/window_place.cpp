/*
 * Turns the kept window value into a rectangle and back, and fits such a rectangle to the monitors
 * of now. Reading checks that the four numbers are integers, not their range. No state is kept
 * between calls.
 */
#include "preferences/window_place.h"

#include <algorithm>

namespace tolvane::preferences {

namespace {

long long overlap(const Rect& a, const Rect& b) {
  // Spans 0 to 800 and 700 to 1500 share 800 - 700 = 100; spans that lie apart give a negative
  // number.
  const long long w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const long long h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both must be positive, as two negatives would multiply to a false area.
  return w > 0 && h > 0 ? w * h : 0;
}

} // namespace

std::optional<Rect> window_place(const Json& preferences) {
  if (!preferences.is_object() || !preferences.contains("window")) {
    return std::nullopt;
  }
  const Json& v = preferences["window"];
  if (!v.is_object()) {
    return std::nullopt;
  }
  for (const char* key : {"x", "y", "width", "height"}) {
    if (!v.contains(key) || !v[key].is_number_integer()) {
      return std::nullopt;
    }
  }
  return Rect{v["x"].get<int>(), v["y"].get<int>(), v["width"].get<int>(), v["height"].get<int>()};
}

bool window_maximized(const Json& preferences) {
  if (!window_place(preferences)) {
    return false;
  }
  const Json& v = preferences["window"];
  const auto found = v.find("maximized");
  return found != v.end() && found->is_boolean() && found->get<bool>();
}

Json window_place_value(const Rect& place, bool maximized) {
  Json value{{"x", place.x}, {"y", place.y}, {"width", place.width}, {"height", place.height}};
  if (maximized) {
    value["maximized"] = true;
  }
  return value;
}

std::optional<Rect> fit_to_monitors(const Rect& kept, const std::vector<Rect>& monitors,
                                    int min_width, int min_height) {
  if (monitors.empty()) {
    return std::nullopt;
  }
  // max_element returns the first of equals, so the first monitor is taken when none overlaps.
  const Rect& monitor =
      *std::max_element(monitors.begin(), monitors.end(), [&](const Rect& a, const Rect& b) {
        return overlap(kept, a) < overlap(kept, b);
      });
  Rect out = kept;
  // The minimum is applied last, so it wins over a smaller monitor.
  out.width = std::max(min_width, std::min(kept.width, monitor.width));
  out.height = std::max(min_height, std::min(kept.height, monitor.height));
  // With x 1800 and width 800 on a monitor from 0 to 1920, x becomes min(1800, 1120) = 1120.
  out.x = std::max(monitor.x, std::min(kept.x, monitor.x + monitor.width - out.width));
  out.y = std::max(monitor.y, std::min(kept.y, monitor.y + monitor.height - out.height));
  return out;
}

} // namespace tolvane::preferences
