// Where and when each comment goes: rows of the screen ("lanes") that a comment may take only
// when it cannot touch the one before it there. Geometry in the video's pixels, time in seconds.
#pragma once

#include <optional>
#include <vector>

namespace tolvane::danmaku {

// A place found: the first lane (counted from the top, or from the bottom for bottom comments)
// and the time the comment starts, which is its own time or a little later.
struct Slot {
  int lane;
  double start;
};

// Comments crossing the screen in `seconds`, right to left or left to right. Each lane keeps the
// last comment that entered it.
class ScrollLanes {
public:
  ScrollLanes(int lanes, double screen_width, double seconds, double gap);

  // The lanes [lane, lane + span) and the earliest start from `time` on at which a comment `width`
  // wide moving in that direction touches none there before it leaves the screen; nullopt when
  // every place would make it wait longer than `longest_wait`. A found slot is taken.
  std::optional<Slot> take(double time, double width, int span, bool leftwards,
                           double longest_wait);

private:
  struct Flight {
    double start;
    double width;
    bool leftwards;
  };
  double speed(double width) const { return (screen_width_ + width) / seconds_; }
  double earliest_after(const Flight& before, double time, double width, bool leftwards) const;

  std::vector<std::optional<Flight>> lanes_;
  double screen_width_;
  double seconds_;
  double gap_;
};

// Comments that stand still (top or bottom) for a while: a lane is free once its last comment
// has gone, and new ones stack away from the edge.
class StillLanes {
public:
  explicit StillLanes(int lanes) : free_at_(static_cast<std::size_t>(lanes > 0 ? lanes : 0), 0.0) {}

  std::optional<Slot> take(double time, double seconds, int span, double longest_wait);

private:
  std::vector<double> free_at_;
};

} // namespace tolvane::danmaku
