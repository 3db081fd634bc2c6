// The table of page functions the host calls: one entry per name, and what it says of a
// function decides how Api hands its calls to the page channel.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bridge/api.h"
#include "bridge/page_channel.h"
#include "bridge/page_functions.h"
#include "support/no_desktop.h"

namespace tolvane {
namespace {

// Notes how each call arrived: replaceable (with its key) or ordinary.
class HowChannel final : public bridge::PageChannel {
public:
  std::vector<std::string> seen;
  void evaluate(std::string script) override { seen.push_back("script " + script); }
  void evaluate_call(std::string call_text, std::size_t) override {
    seen.push_back("call " + call_text);
  }
  void evaluate_replaceable_writer(CallWriter write, std::size_t, std::uint64_t key) override {
    seen.push_back("replaceable " + std::to_string(key) + " " + write());
  }
};

TEST(PageFunctionsTest, EachNameIsInTheTableOnce) {
  std::set<std::string_view> names;
  for (const bridge::PageFunction& fn : bridge::page_functions()) {
    EXPECT_TRUE(names.insert(fn.name).second) << fn.name;
  }
  EXPECT_TRUE(names.contains("setProgress"));
}

TEST(PageFunctionsTest, OnlyAReplaceableFunctionsCallsMayBeReplaced) {
  testing_support::NoDesktop desktop;
  Api api(Settings{}, desktop);
  HowChannel channel;
  api.attach_page(channel);
  std::vector<bridge::ScriptArg> progress{Fractional{27.5}, std::string("p"), std::string(""),
                                          std::string(""),  std::string(""),  7LL};
  api._js_replaceable(bridge::page::setProgress, progress, 7);
  api._js_replaceable(bridge::page::setRowState, {std::string("running"), std::string(""), 7LL}, 7);
  EXPECT_EQ(channel.seen,
            (std::vector<std::string>{"replaceable 7 setProgress(27.5,'p','','','',7)",
                                      "call setRowState('running','',7)"}));
}

} // namespace
} // namespace tolvane
