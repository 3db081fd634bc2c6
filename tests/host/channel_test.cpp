// The page channel's batches: a call that fails in the page leaves the calls around it in the
// same batch running, in order, and the batches after it too, whatever kind of call it is.
#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

// Function calls travel in batches of their own, free scripts in theirs: a failing call's
// neighbours are of its kind, so that they share its batch.
enum class Kind { call, script };

struct FailingCase {
  const char* name;
  Kind kind;
  // Sends one call that fails in the page, through the Api or straight into the channel.
  std::function<void(const Api&, bridge::PageChannel&)> fail;
  friend void PrintTo(const FailingCase& c, std::ostream* os) { *os << c.name; }
};

class ChannelTest : public HostTest, public ::testing::WithParamInterface<FailingCase> {
protected:
  // A call that works, of the case's kind; the page notes its label.
  void neighbour(const std::string& label) {
    if (GetParam().kind == Kind::call) {
      api_->_progress(10LL, label);
    } else {
      window_->channel().evaluate("window.__note(" + nlohmann::json(label).dump() + ")");
    }
  }
};

TEST_P(ChannelTest, AFailingCallLeavesTheOthersInItsBatchAndLaterBatchesRunning) {
  open_window(settings());
  // The health check reports from a thread of its own: once it has, nothing else sends, and the
  // calls below are all this test's.
  ASSERT_TRUE(wait_for_page("!document.querySelector('#health').hidden"));
  // Each evaluation ends with "/" (a microtask runs once the evaluation is done), so the notes
  // show which calls shared one.
  ASSERT_TRUE(run_in_page(view(), R"(
    window.__seen = [];
    let ending = false;
    window.__note = (label) => {
      window.__seen.push(label);
      if (!ending) {
        ending = true;
        queueMicrotask(() => { ending = false; window.__seen.push('/'); });
      }
    };
    const original = window.setProgress;
    window.setProgress = (pct, phase, ...rest) => { window.__note(phase); original(pct, phase, ...rest); };
    window.explode = () => { throw new Error('boom'); };
    return true;)")
                  .ok);
  // All from one turn of this thread, without the main loop in between: one batch.
  for (int i = 0; i < 3; ++i) {
    neighbour("before " + std::to_string(i));
  }
  GetParam().fail(*api_, window_->channel());
  for (int i = 0; i < 3; ++i) {
    neighbour("after " + std::to_string(i));
  }
  const auto seen_up_to = [&](const std::string& label) {
    return wait_for_page("window.__seen.includes('" + label + "') && window.__seen.at(-1) === '/'");
  };
  ASSERT_TRUE(seen_up_to("after 2"));
  EXPECT_EQ(page_json("window.__seen.join('|')"),
            "\"before 0|before 1|before 2|after 0|after 1|after 2|/\"");
  // And the next batch runs as well.
  ASSERT_TRUE(run_in_page(view(), "window.__seen = []; return 1;").ok);
  neighbour("later");
  ASSERT_TRUE(seen_up_to("later"));
  EXPECT_EQ(page_json("window.__seen.join('|')"), "\"later|/\"");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ChannelTest,
    ::testing::Values(
        FailingCase{
            "MissingFunction", Kind::call,
            [](const Api& api, bridge::PageChannel&) {
              api._js(bridge::PageFunction{"noSuchFunction", 2, false}, {1LL, std::string("x")});
            }},
        FailingCase{"ThrowingFunction", Kind::call,
                    [](const Api& api, bridge::PageChannel&) {
                      api._js(bridge::PageFunction{"explode", 1, false}, {std::string("x")});
                    }},
        FailingCase{"ThrowingScript", Kind::script,
                    [](const Api&, bridge::PageChannel& channel) {
                      channel.evaluate("throw new Error('boom')");
                    }},
        FailingCase{"CallTextThatIsNoPlainCall", Kind::script,
                    [](const Api&, bridge::PageChannel& channel) {
                      channel.evaluate_call("window.explode()", 6);
                    }}),
    [](const ::testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::testing_host
