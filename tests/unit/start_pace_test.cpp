// The pace between the starts of a list's items: each start's wait, given the moment it asks.
#include "download/start_pace.h"

#include <gtest/gtest.h>

namespace tolvane::download {
namespace {

using std::chrono::seconds;

TEST(StartPaceTest, EachStartComesAtLeastTheGapAfterTheOneBefore) {
  StartPace pace;
  const StartPace::Clock::time_point t0{seconds(1000)};
  struct Case {
    seconds asked; // after t0
    seconds gap;
    seconds wait;
  };
  const Case cases[] = {
      {seconds(0), seconds(3), seconds(0)},   // the first starts at once
      {seconds(0), seconds(3), seconds(3)},   // asked together: one gap apart
      {seconds(1), seconds(3), seconds(5)},   // behind the second's moment (3), not its asking
      {seconds(20), seconds(3), seconds(0)},  // long after: at once
      {seconds(21), seconds(0), seconds(0)},  // no gap
      {seconds(21), seconds(10), seconds(10)} // a longer gap counts from the one before
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pace.reserve(t0 + c.asked, c.gap), c.wait) << c.asked.count();
  }
}

TEST(StartPaceTest, AStopEndsTheWaitAndSaysSo) {
  std::stop_source stop;
  EXPECT_TRUE(wait_unless_stopped(StartPace::Clock::duration::zero(), stop.get_token()));
  stop.request_stop();
  // A stop already asked for ends even a wait of an hour at once.
  EXPECT_FALSE(wait_unless_stopped(std::chrono::hours(1), stop.get_token()));
  EXPECT_FALSE(wait_unless_stopped(StartPace::Clock::duration::zero(), stop.get_token()));
}

} // namespace
} // namespace tolvane::download
