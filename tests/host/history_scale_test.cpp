// A long history in the real page: 50,000 entries load, the document holds only the rows near
// the visible part, the rows in view after a scroll are the right entries and say where they
// stand in the whole list, and the search finds an entry near the end.
#include <fstream>
#include <string>

#include "bridge/page_functions.h"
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

  // Scrolls the card to a fraction of the list's height and waits for the rows that fill it
  // (they come from the host).
  void scroll_to(double fraction) {
    ASSERT_TRUE(run_in_page(view(), "const box = document.getElementById('history-box');"
                                    "box.scrollTop = (box.scrollHeight - box.clientHeight) * " +
                                        std::to_string(fraction) +
                                        "; box.dispatchEvent(new Event('scroll')); return 1;")
                    .ok);
    ASSERT_TRUE(wait_for_page(filled_js));
  }
  // The rows in view fill the card, top to bottom, and are where the scroll put them.
  static constexpr const char* filled_js = R"((() => {
    const box = document.getElementById('history-box');
    const b = box.getBoundingClientRect();
    const seen = [...document.querySelectorAll('#history .item')]
      .map((li) => li.getBoundingClientRect())
      .filter((r) => r.bottom > b.top + 1 && r.top < b.bottom - 1);
    return seen.length > 0 && seen[0].top <= b.top + 60 && seen[seen.length - 1].bottom >= b.bottom - 60;
  })())";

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
    // Drawn once the host's rows for the scrolled-to place are there; the whole list is never
    // in the document.
    ASSERT_TRUE(wait_for_page(filled_js));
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

// A finish while the list is scrolled to its middle: the count grows, the rows in view stay where
// they are on screen, each now one further down the list, and the top of the list has the finish.
TEST_F(HistoryScaleTest, AFinishWhileScrolledGoesOnTopAndTheRowsInViewMoveDownByOne) {
  scroll_to(0.5);
  const Json before = rows_in_view();
  ASSERT_GE(before.size(), 2u) << before;
  const DownloadItem item{"刚完成.mp4", "2.0 MB", "12:30:00", dir_.string(),
                          (dir_ / "刚完成.mp4").string()};
  api_->record_finish(item, false);
  api_->_js(bridge::page::addItem, {item});
  ASSERT_TRUE(wait_for_page("document.getElementById('count').textContent === '" +
                            std::to_string(entry_count + 1) + "'"));
  // Once the host's rows are in: at each place in view, the entry that was one place higher.
  const std::string first = before[0][1].get<std::string>();
  ASSERT_TRUE(
      wait_for_page("document.querySelector('#history .item[aria-posinset=\"" + first +
                    "\"] .file').textContent === " + Json(file_name(std::stoi(first) - 2)).dump()))
      << rows_in_view();
  const Json after = rows_in_view();
  for (const Json& row : after) {
    const int position = std::stoi(row[1].get<std::string>());
    EXPECT_EQ(row[0], file_name(position - 2)) << after;
    EXPECT_EQ(row[2], std::to_string(entry_count + 1)) << after;
  }
  EXPECT_EQ(after[0][1], before[0][1]) << "the list kept its scroll position";

  scroll_to(0.0);
  const Json top = rows_in_view();
  ASSERT_GE(top.size(), 2u);
  EXPECT_EQ(top[0], Json::array({"刚完成.mp4", "1", std::to_string(entry_count + 1)}));
  EXPECT_EQ(top[1][0], file_name(0));
}

// Clearing the long list while scrolled, and its undo: the list goes (in the page and on disk),
// and comes back whole, its rows right wherever the card is scrolled to.
TEST_F(HistoryScaleTest, ClearAndUndoOfTheLongListWhileScrolled) {
  scroll_to(0.7);
  clear_history();
  ASSERT_TRUE(wait_for_page("!document.querySelector('#history-empty').hidden && "
                            "document.getElementById('count').textContent === '0'"));
  EXPECT_EQ(page_json("document.querySelector('#clear-undo-text').textContent"),
            Json("已清空 " + std::to_string(entry_count) + " 条记录").dump());
  ASSERT_TRUE(spin_until([&] {
    std::ifstream in(dir_ / "history.json");
    return Json::parse(in, nullptr, false) == Json::array();
  }));

  ASSERT_TRUE(
      run_in_page(view(), "document.querySelector('#clear-undo-button').click(); return 1;").ok);
  ASSERT_TRUE(wait_for_page("document.getElementById('count').textContent === '" +
                            std::to_string(entry_count) + "'"));
  for (const double at : {0.0, 0.999}) {
    SCOPED_TRACE(at);
    scroll_to(at);
    const Json rows = rows_in_view();
    ASSERT_GE(rows.size(), 1u);
    for (const Json& row : rows) {
      EXPECT_EQ(row[0], file_name(std::stoi(row[1].get<std::string>()) - 1)) << rows;
    }
  }
  std::ifstream in(dir_ / "history.json");
  EXPECT_EQ(Json::parse(in, nullptr, false).size(), static_cast<std::size_t>(entry_count));
}

} // namespace
} // namespace tolvane::testing_host
