// The bootstrap script is written from the table of page operations, around the host's own way of
// posting a message; the real page running it is the host tests' to show.
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/bootstrap.h"
#include "bridge/page_batcher.h"
#include "bridge/page_operations.h"

namespace tolvane::bridge {
namespace {

constexpr std::string_view post = "((message) => host.send(message))";

std::vector<std::string> table_names() {
  std::vector<std::string> out;
  for (const auto& op : page_operations()) {
    out.emplace_back(op.name);
  }
  return out;
}

// The names in the script's list of operations, unquoted, in order.
std::vector<std::string> listed_operations(const std::string& script) {
  std::smatch list;
  EXPECT_TRUE(std::regex_search(script, list, std::regex(R"(for \(const op of \[([^\]]*)\]\))")))
      << script;
  std::vector<std::string> out;
  const std::string items = list[1];
  const std::regex quoted(R"('([A-Za-z_$][A-Za-z0-9_$]*)'(, )?)");
  std::size_t covered = 0;
  for (auto it = std::sregex_iterator(items.begin(), items.end(), quoted);
       it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(static_cast<std::size_t>(it->position()), covered)
        << "not a list of names: " << items;
    covered = it->position() + it->length();
    out.push_back((*it)[1]);
  }
  EXPECT_EQ(covered, items.size()) << "not a list of names: " << items;
  return out;
}

TEST(BootstrapTest, ListsExactlyTheTablesOperations) {
  const std::string script = bootstrap_script(post);
  EXPECT_EQ(listed_operations(script), table_names());
  EXPECT_THAT(table_names(), testing::Contains("download"));
}

TEST(BootstrapTest, PostsThroughTheHostsFunctionOnly) {
  const std::string script = bootstrap_script(post);
  EXPECT_NE(script.find("const post = " + std::string(post) + ";"), std::string::npos) << script;
  // Everything the web view offers comes from the host's part.
  EXPECT_EQ(script.find("webkit"), std::string::npos) << script;
  EXPECT_EQ(script.find("messageHandlers"), std::string::npos) << script;
}

// The batcher's dispatcher calls go to the function the bootstrap defines.
TEST(BootstrapTest, DefinesTheDispatcherTheBatchesCall) {
  const std::string script = bootstrap_script(post);
  std::smatch defined;
  ASSERT_TRUE(std::regex_search(
      script, defined,
      std::regex(R"(Object\.defineProperty\(window, '([^']+)', \{\s*value: \(list\))")))
      << script;

  struct Page final : PageEvaluator {
    std::vector<std::string> texts;
    void schedule_flush() override {}
    void evaluate_in_page(std::string_view text) override { texts.emplace_back(text); }
  } page;
  PageBatcher batcher(page);
  batcher.evaluate_call("setProgress(1)", 11);
  batcher.flush();
  ASSERT_EQ(page.texts.size(), 1u);
  EXPECT_TRUE(page.texts[0].starts_with("window." + defined[1].str() + "([")) << page.texts[0];
}

} // namespace
} // namespace tolvane::bridge
