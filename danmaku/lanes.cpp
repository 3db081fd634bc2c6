#include "danmaku/lanes.h"

#include <algorithm>
#include <cstddef>

namespace tolvane::danmaku {

namespace {

// The first run of `span` lanes with the earliest start, given each lane's own earliest start.
template <typename EarliestIn>
std::optional<Slot> earliest_run(std::size_t lanes, int span, double time, double longest_wait,
                                 EarliestIn earliest_in) {
  const std::size_t width = static_cast<std::size_t>(std::max(span, 1));
  if (width > lanes) {
    return std::nullopt;
  }
  std::optional<Slot> best;
  for (std::size_t first = 0; first + width <= lanes; ++first) {
    double start = time;
    for (std::size_t lane = first; lane < first + width; ++lane) {
      start = std::max(start, earliest_in(lane));
    }
    if (!best || start < best->start) {
      best = Slot{static_cast<int>(first), start};
    }
  }
  if (best->start - time > longest_wait) {
    return std::nullopt;
  }
  return best;
}

} // namespace

ScrollLanes::ScrollLanes(int lanes, double screen_width, double seconds, double gap)
    : lanes_(static_cast<std::size_t>(lanes > 0 ? lanes : 0)), screen_width_(screen_width),
      seconds_(seconds), gap_(gap) {}

double ScrollLanes::earliest_after(const Flight& before, double time, double width,
                                   bool leftwards) const {
  if (before.leftwards != leftwards) {
    // Coming from the other side they would meet: the lane waits for the screen to be clear.
    return std::max(time, before.start + seconds_);
  }
  // Both move at constant speeds, so the space between them only has to hold at the two ends of
  // the time they share: when the new one enters (the one before has wholly come in, a gap
  // behind it) and when the one before leaves (the new one is still a gap from the edge).
  const double before_speed = speed(before.width);
  const double entered = before.start + (before.width + gap_) / before_speed;
  const double not_caught = before.start + seconds_ - (screen_width_ - gap_) / speed(width);
  return std::max({time, entered, not_caught});
}

std::optional<Slot> ScrollLanes::take(double time, double width, int span, bool leftwards,
                                      double longest_wait) {
  const auto slot = earliest_run(lanes_.size(), span, time, longest_wait, [&](std::size_t lane) {
    const auto& before = lanes_[lane];
    return before ? earliest_after(*before, time, width, leftwards) : time;
  });
  if (slot) {
    for (int lane = slot->lane; lane < slot->lane + std::max(span, 1); ++lane) {
      lanes_[static_cast<std::size_t>(lane)] = Flight{slot->start, width, leftwards};
    }
  }
  return slot;
}

std::optional<Slot> StillLanes::take(double time, double seconds, int span, double longest_wait) {
  const auto slot = earliest_run(free_at_.size(), span, time, longest_wait,
                                 [&](std::size_t lane) { return free_at_[lane]; });
  if (slot) {
    for (int lane = slot->lane; lane < slot->lane + std::max(span, 1); ++lane) {
      free_at_[static_cast<std::size_t>(lane)] = slot->start + seconds;
    }
  }
  return slot;
}

} // namespace tolvane::danmaku
