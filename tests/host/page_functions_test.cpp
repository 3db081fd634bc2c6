// Both directions of the bridge against the real page: every page function the host calls (the
// table in bridge/page_functions.h) is a function of the page taking the arguments the table
// says, and every host operation the page's script calls is one of the page operations table.
#include <regex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "bridge/page_functions.h"
#include "bridge/page_operations.h"
#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

class PageFunctionsTest : public HostTest {};

TEST_F(PageFunctionsTest, EveryPageFunctionOfTheTableIsOneOfThePage) {
  open_window(settings());
  for (const bridge::PageFunction& fn : bridge::page_functions()) {
    SCOPED_TRACE(std::string(fn.name));
    const std::string f = "window." + std::string(fn.name);
    EXPECT_EQ(page_json("typeof " + f + " === 'function' ? " + f + ".length : 'missing'"),
              std::to_string(fn.arguments));
  }
}

// The names the page's script passes to its host calls: host('op', ...) and run('op', ...)
// (which reports a failure), and any direct api.op(...).
std::set<std::string> host_calls_in(const std::string& script) {
  static const std::regex call(R"(\b(?:host|run)\(\s*'([A-Za-z_]\w*)'|\bapi\.([A-Za-z_]\w*)\s*\()");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), call);
       it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return names;
}

TEST_F(PageFunctionsTest, ThePageCallsOnlyOperationsOfTheTable) {
  open_window(settings());
  // The scripts as the window loaded them, the host's own bootstrap apart (it is written from
  // the table).
  const std::string script = nlohmann::json::parse(page_json(
      "Array.from(document.querySelectorAll('script')).map(s => s.textContent).join('\\n')"));
  const std::set<std::string> called = host_calls_in(script);
  // The reading finds the page's calls at all: these are made on every start or download.
  for (const char* known : {"download", "historyRows", "clearHistory", "openFolder", "showItem"}) {
    EXPECT_TRUE(called.contains(known)) << known;
  }
  for (const std::string& name : called) {
    EXPECT_NE(bridge::find_page_operation(name), nullptr) << name << " is no page operation";
  }
}

} // namespace
} // namespace tolvane::testing_host
