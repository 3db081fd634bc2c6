// A long history in the real page: 50,000 entries load, the document holds only the rows near
// the visible part, the rows in view after a scroll are the right entries and say where they
// stand in the whole list, and the search finds an entry near the end.
#include <fstream>
#include <string>

#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

using Json = nlohmann::json;

constexpr int entry_count = 50000;

std::string file_name(int i) {
  return "第" + std::to_string(i) + "集 长列表.mp4";
}

class HistoryScaleTest : public HostTest {
protected:
  void SetUp() override {
    HostTest::SetUp();
    Json stored = Json::array();
    for (int i = 0; i < entry_count; ++i) {
      stored.push_back({{"file", file_name(i)},
                        {"size", "1.0 MB"},
                        {"time", "12:00:00"},
                        {"folder", dir_.string()},
                        {"path", (dir_ / file_name(i)).string()}});
    }
    std::ofstream(dir_ / "history.json") << stored.dump();
    open_window(settings());
    ASSERT_TRUE(wait_for_page("!document.querySelector('#clear').disabled", page_timer_limit));
  }

  // The rows seen in the scrolling card (wholly or in part), top to bottom: file name, position
  // and size.
  Json rows_in_view() {
    return Json::parse(page_json(R"((() => {
      const box = document.getElementById('history-box').getBoundingClientRect();
      return [...document.querySelectorAll('#history .item')]
        .filter((li) => { const r = li.getBoundingClientRect(); return r.bottom > box.top + 1 && r.top < box.bottom - 1; })
        .map((li) => [li.querySelector('.file').textContent,
                      li.getAttribute('aria-posinset'), li.getAttribute('aria-setsize')]);
    })())"));
  }
};

TEST_F(HistoryScaleTest, FiftyThousandEntriesScrollAndSearchWithOnlyTheRowsInViewDrawn) {
  EXPECT_EQ(page_json("document.getElementById('count').textContent"),
            Json(std::to_string(entry_count)).dump());
  struct Scroll {
    const char* name;
    double fraction; // of the list's height
  };
  for (const Scroll& at :
       {Scroll{"top", 0.0}, Scroll{"middle", 0.5}, Scroll{"near the end", 0.999}}) {
    SCOPED_TRACE(at.name);
    ASSERT_TRUE(run_in_page(view(), "const box = document.getElementById('history-box');"
                                    "box.scrollTop = (box.scrollHeight - box.clientHeight) * " +
                                        std::to_string(at.fraction) +
                                        "; box.dispatchEvent(new Event('scroll')); return 1;")
                    .ok);
    // Drawn on the scroll event; the whole list is never in the document.
    ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length > 0"));
    EXPECT_LE(std::stoi(page_json("document.querySelectorAll('#history .item').length")), 100);
    const Json rows = rows_in_view();
    ASSERT_GE(rows.size(), 1u) << rows;
    // Consecutive entries, each where the list holds it, each knowing the list's length.
    const int first = std::stoi(rows[0][1].get<std::string>()) - 1;
    const int expected_first =
        static_cast<int>(at.fraction * (entry_count - static_cast<int>(rows.size())));
    EXPECT_NEAR(first, expected_first, 3 + entry_count / 1000) << rows;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k][0], file_name(first + static_cast<int>(k))) << rows;
      EXPECT_EQ(rows[k][1], std::to_string(first + static_cast<int>(k) + 1)) << rows;
      EXPECT_EQ(rows[k][2], std::to_string(entry_count)) << rows;
    }
  }

  // The search: one entry near the end is the one match.
  ASSERT_TRUE(run_in_page(view(), "const s = document.querySelector('#history-search');"
                                  "s.value = '第49990集'; s.dispatchEvent(new Event('input'));"
                                  "return 1;")
                  .ok);
  ASSERT_TRUE(wait_for_page("document.getElementById('count').textContent === '1 / " +
                            std::to_string(entry_count) + "'"))
      << page_json("document.getElementById('count').textContent");
  EXPECT_EQ(page_json("[...document.querySelectorAll('#history .item .file')]"
                      ".map((f) => f.textContent)"),
            Json::array({file_name(49990)}).dump());
  EXPECT_EQ(page_json("document.querySelector('#history .item').getAttribute('aria-setsize')"),
            "\"1\"");
}

} // namespace
} // namespace tolvane::testing_host
