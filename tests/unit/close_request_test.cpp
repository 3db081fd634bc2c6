// The rule every host follows when the user closes the window: ask while downloads run or
// wait, let the page save first while it runs, close at once while nothing of the page ran.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/close_request.h"
#include "support/fake_ytdlp.h"

namespace tolvane::bridge {
namespace {

TEST(CloseRequest, StepFollowsWhatCouldBeLost) {
  struct Case {
    bool page_said_close;
    std::size_t active;
    bool page_loaded;
    CloseStep step;
  };
  const std::vector<Case> cases = {
      {false, 0, false, CloseStep::close_now},    // no script ran: nothing unsaved
      {false, 0, true, CloseStep::wait_for_save}, // a finish may be on its way to the history
      {false, 1, true, CloseStep::ask_user},      // a running download is the user's to stop
      {false, 3, false, CloseStep::ask_user},     // even before the page reports having loaded
      {true, 0, true, CloseStep::close_now},      // the page said close
      {true, 2, true, CloseStep::close_now},      // the user confirmed the quit
  };
  for (const Case& c : cases) {
    EXPECT_EQ(close_step(c.page_said_close, c.active, c.page_loaded), c.step)
        << "said close " << c.page_said_close << ", active " << c.active << ", loaded "
        << c.page_loaded;
  }
}

TEST(CloseRequest, ThePageIsToldWhatItMustDo) {
  struct Case {
    bool page_said_close;
    bool page_loaded;
    CloseStep step;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {false, true, CloseStep::wait_for_save, {"closeWhenSaved()"}},
      {false, false, CloseStep::close_now, {}},
      {true, true, CloseStep::close_now, {}},
  };
  for (const Case& c : cases) {
    testing_support::RecordedPage page;
    EXPECT_EQ(answer_close_request(page.api, c.page_said_close, c.page_loaded), c.step);
    EXPECT_EQ(page.channel.texts(), c.calls)
        << "said close " << c.page_said_close << ", loaded " << c.page_loaded;
  }
}

} // namespace
} // namespace tolvane::bridge
