// The window's kept place brought onto the monitors there are now, and the preference that keeps
// it read back.
#include "preferences/window_place.h"

#include <gtest/gtest.h>

namespace tolvane::preferences {
namespace {

// Moves and shrinks a kept window rectangle until it lies on one of the given monitors, and stores
// such a rectangle in the preferences document. Each fitting row gives a kept place, the monitors
// and the expected place, with 700 by 560 as the minimum size. The preference test builds a value,
// merges it over the defaults and reads it back, then checks that malformed values make the merge
// throw.
struct FitCase {
  const char* name;
  Rect kept;
  std::vector<Rect> monitors;
  Rect fitted;
};

TEST(WindowPlaceTest, TheKeptPlaceIsFittedOntoAMonitorOfNow) {
  // The two monitors stand side by side but differ in height, 1050 against 1000, so a result also
  // shows which of them was used for the limits.
  const Rect left{0, 0, 1920, 1050};
  const Rect right{1920, 0, 1280, 1000};
  for (const FitCase& c : std::vector<FitCase>{
           {"fits_as_it_was", {100, 80, 900, 700}, {left}, {100, 80, 900, 700}},
           {"on_the_second_monitor", {2000, 50, 900, 700}, {left, right}, {2000, 50, 900, 700}},
           {"its_monitor_gone", {2000, 50, 900, 700}, {left}, {1020, 50, 900, 700}},
           {"half_off_the_bottom", {100, 900, 900, 700}, {left}, {100, 350, 900, 700}},
           {"left_of_every_monitor", {-3000, -200, 900, 700}, {left, right}, {0, 0, 900, 700}},
           {"larger_than_its_monitor", {1900, 0, 2400, 1600}, {left, right}, {1920, 0, 1280, 1000}},
           {"never_below_the_minimum", {10, 10, 100, 50}, {left}, {10, 10, 700, 560}},
           {"most_of_it_on_the_right", {1800, 100, 900, 700}, {left, right}, {1920, 100, 900, 700}},
       }) {
    // The monitor with the larger overlap wins, then the size is limited, then the position. A
    // window at x 1800, 900 wide, has 120 columns on the left and 780 on the right, so it moves to
    // 1920. With the right monitor gone, x 2000 becomes 1920 - 900 = 1020.
    const auto fitted = fit_to_monitors(c.kept, c.monitors, 700, 560);
    ASSERT_TRUE(fitted.has_value()) << c.name;
    EXPECT_EQ(*fitted, c.fitted) << c.name << ": " << fitted->x << "," << fitted->y << " "
                                 << fitted->width << "x" << fitted->height;
  }
  EXPECT_FALSE(fit_to_monitors({0, 0, 800, 600}, {}, 700, 560).has_value());
}

TEST(WindowPlaceTest, ThePreferenceKeepsAPlaceAndRefusesWhatIsNone) {
  // The negative x is deliberate: a place partly off the screen is still valid to keep, since
  // fitting it is a separate step.
  const Rect place{-20, 40, 900, 700};
  const Json kept = merged(defaults(), {{"window", window_place_value(place)}});
  EXPECT_EQ(window_place(kept), place);
  EXPECT_EQ(window_place(defaults()), std::nullopt);
  // The page's own saves leave it as it is.
  EXPECT_EQ(window_place(merged(kept, {{"mode", "audio"}})), place);
  EXPECT_FALSE(window_maximized(kept));
  EXPECT_EQ(window_place_value(place).size(), 4u) << "GTK's value is the rectangle alone";

  // Maximised (the Windows host): the rectangle is the one it returns to, and the flag is kept.
  const Json maximized = merged(kept, {{"window", window_place_value(place, true)}});
  EXPECT_EQ(window_place(maximized), place);
  EXPECT_TRUE(window_maximized(maximized));
  EXPECT_FALSE(window_maximized(defaults()));
  for (const Json& bad :
       {Json{{"x", 1}, {"y", 2}, {"width", 0}, {"height", 3}},
        Json{{"x", 1}, {"y", 2}, {"width", 800}},
        Json{{"x", 1.5}, {"y", 2}, {"width", 800}, {"height", 600}},
        Json{{"x", "1"}, {"y", 2}, {"width", 800}, {"height", 600}},
        Json{{"x", 1}, {"y", 2}, {"width", 800}, {"height", 600}, {"z", 1}},
        Json{{"x", 1}, {"y", 2}, {"width", 800}, {"height", 600}, {"maximized", "yes"}},
        Json{{"x", 1}, {"y", 2}, {"width", 800}, {"maximized", true}}, Json::array()}) {
    EXPECT_THROW(merged(defaults(), {{"window", bad}}), std::invalid_argument) << bad.dump();
  }
}

} // namespace
} // namespace tolvane::preferences
