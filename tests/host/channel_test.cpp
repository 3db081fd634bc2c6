// The page channel's batches: a call that fails in the page leaves the calls around it in the
// same batch running, in order, whatever kind of call it is.
#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

struct FailingCase {
  const char* name;
  // Sends one call that fails in the page, through the Api or straight into the channel.
  std::function<void(const Api&, bridge::PageChannel&)> fail;
  friend void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }
};

class ChannelTest : public HostTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(ChannelTest, AFailingCallLeavesTheOthersInItsBatchRunning) {
  open_window(settings());
  ASSERT_TRUE(run_in_page(view(), R"(
    window.__seen = [];
    const original = window.setProgress;
    window.setProgress = (pct, phase, ...rest) => { window.__seen.push(phase); original(pct, phase, ...rest); };
    window.explode = () => { throw new Error('boom'); };
    return true;)")
                  .ok);
  // All from one turn of this thread, so that they share batches.
  for (int i = 0; i < 3; ++i) {
    api_->_progress(10LL, "before " + std::to_string(i));
  }
  GetParam().fail(*api_, window_->channel());
  for (int i = 0; i < 3; ++i) {
    api_->_progress(20LL, "after " + std::to_string(i));
  }
  ASSERT_TRUE(wait_for_page("window.__seen.length === 6"));
  EXPECT_EQ(page_json("window.__seen.join('|')"),
            "\"before 0|before 1|before 2|after 0|after 1|after 2\"");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ChannelTest,
    ::testing::Values(FailingCase{"MissingFunction",
                                  [](const Api& api, bridge::PageChannel&) {
                                    api._js("noSuchFunction", {1LL, std::string("x")});
                                  }},
                      FailingCase{"ThrowingFunction",
                                  [](const Api& api, bridge::PageChannel&) {
                                    api._js("explode", {std::string("x")});
                                  }},
                      FailingCase{"ThrowingScript",
                                  [](const Api&, bridge::PageChannel& channel) {
                                    channel.evaluate("throw new Error('boom')");
                                  }},
                      FailingCase{"CallTextThatIsNoPlainCall",
                                  [](const Api&, bridge::PageChannel& channel) {
                                    channel.evaluate_call("window.explode()", 6);
                                  }}),
    [](const ::testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::testing_host
