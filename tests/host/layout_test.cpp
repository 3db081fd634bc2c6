// The window's share between the form, the download rows and the history, measured in the real
// window at the default size and at the smallest: what the user can see without scrolling, that
// the page itself never scrolls, and that a new row shows inside the rows' own box without moving
// the page.
#include <fstream>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include "press_keys.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;
using testing_support::FakeYtdlp;

// What is wholly inside the window and inside its own scroll box, counted in the page: history
// rows, download rows, the start button; and whether the page itself scrolls or has moved.
constexpr const char* seen_js = R"js((() => {
  const win = { top: 0, bottom: window.innerHeight };
  const inside = (r, b) => r.height > 0 && r.top >= b.top - 1 && r.bottom <= b.bottom + 1;
  const seen = (node, box) => {
    const r = node.getBoundingClientRect();
    return inside(r, win) && (!box || inside(r, box.getBoundingClientRect()));
  };
  const count = (selector, box) =>
    Array.from(document.querySelectorAll(selector)).filter((n) => seen(n, box)).length;
  const page = document.scrollingElement;
  return {
    history: count('#history .item', document.querySelector('#history-box')),
    rows: count('#rows .row', document.querySelector('#rows')),
    start: seen(document.querySelector('#start')),
    pageScrolls: page.scrollHeight > page.clientHeight + 0.5,
    pageMoved: window.scrollY !== 0 || page.scrollTop !== 0 ||
               document.querySelector('.top').getBoundingClientRect().top < 0,
    height: window.innerHeight
  };
})())js";

// A download that reports a tenth of its stream and then waits until its release file exists.
json held(const std::string& name, const std::string& release) {
  return {{"steps",
           {{{"out", "[download] Destination: {dir}/" + name + ".mp4\n"}},
            {{"out", "[download]  10.0% of 10.00MiB at 1.50MiB/s ETA 00:06\n"}},
            {{"wait_file", release}}}},
          {"exit", 1}};
}

class LayoutTest : public HostTest {
protected:
  // A hundred earlier downloads, and a stand-in yt-dlp whose downloads all hold.
  void SetUp() override {
    HostTest::SetUp();
    json history = json::array();
    for (int i = 0; i < 100; ++i) {
      const std::string name = "第" + std::to_string(i + 1) + "集 记录.mp4";
      history.push_back({{"file", name},
                         {"size", "12.0 MB"},
                         {"time", "12:00:00"},
                         {"folder", dir_.string()},
                         {"path", (dir_ / name).string()}});
    }
    std::ofstream(dir_ / "history.json") << history.dump();
    json by_address = json::object();
    for (int i = 1; i <= 9; ++i) {
      const std::string d = std::to_string(i);
      addresses_.push_back("BV1la" + d + "la" + d + "la" + d);
      by_address[addresses_.back()] = {
          {"probe", {{"steps", {{{"out", "|42|1280x720|第" + d + "个\n"}}}}, {"exit", 0}}},
          {"download", held("第" + d + "个", release())}};
    }
    fake_ = std::make_unique<FakeYtdlp>(json{{"by_address", by_address}});
  }
  void TearDown() override {
    std::ofstream(release()) << "go";
    // Every download has ended (and cleaned up after itself) before the folder goes.
    EXPECT_TRUE(wait_for_page("!document.querySelector('#rows .row[data-state=\"running\"], "
                              "#rows .row[data-state=\"queued\"]')"));
    HostTest::TearDown();
  }
  std::string release() const { return (dir_ / "release").string(); }

  void open() {
    Settings s = fake_->settings();
    s.history_file = (dir_ / "history.json").string();
    open_window(s);
    ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length > 0"));
  }

  // The window resized as the user drags it, and the page laid out anew at that size.
  void resize(int width, int height) {
    gtk_window_resize(window_->window(), width, height);
    ASSERT_TRUE(wait_for_page("window.innerWidth === " + std::to_string(width) +
                              " && window.innerHeight === " + std::to_string(height)))
        << width << "x" << height;
  }

  // Typed into the field and 开始下载 clicked; waits until the row is there.
  void start(int n) {
    const std::string& address = addresses_[static_cast<std::size_t>(n - 1)];
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('#url').value = " + json(address).dump() +
                                "; document.querySelector('#outdir').value = " +
                                json((dir_ / "out").string()).dump() +
                                "; document.querySelector('#start').click(); return 1;")
            .ok);
    ASSERT_TRUE(
        wait_for_page("document.querySelectorAll('#rows .row').length === " + std::to_string(n)));
  }

  json seen() { return json::parse(page_json(seen_js)); }

  std::vector<std::string> addresses_;
  std::unique_ptr<FakeYtdlp> fake_;
};

// At the default size with five downloads and a long history: both are in view, each in its box.
TEST_F(LayoutTest, AtTheDefaultSizeTheRowsAndTheHistoryShareTheWindow) {
  open();
  resize(820, 680);
  for (int n = 1; n <= 5; ++n) {
    start(n);
  }
  const json s = seen();
  EXPECT_GE(s["history"].get<int>(), 4) << s.dump();
  EXPECT_GE(s["rows"].get<int>(), 2) << s.dump();
  EXPECT_TRUE(s["start"].get<bool>()) << s.dump();
  EXPECT_FALSE(s["pageScrolls"].get<bool>()) << s.dump();
}

// A row started while six are there shows inside the rows' box, and the page stays where it was.
TEST_F(LayoutTest, ANewRowShowsInsideItsBoxAndThePageDoesNotMove) {
  open();
  resize(820, 680);
  for (int n = 1; n <= 6; ++n) {
    start(n);
  }
  ASSERT_EQ(seen()["pageMoved"], false);
  start(7);
  const std::string newest = "document.querySelector('#rows .row[data-id=\"7\"]')";
  EXPECT_TRUE(wait_for_page("(() => { const r = " + newest +
                            ".getBoundingClientRect(); const b = document.querySelector('#rows')"
                            ".getBoundingClientRect(); return r.top >= b.top - 1 && r.bottom <= "
                            "b.bottom + 1 && r.bottom <= window.innerHeight; })()"))
      << page_json(newest + ".getBoundingClientRect().toJSON()") << " in "
      << page_json("document.querySelector('#rows').getBoundingClientRect().toJSON()");
  const json s = seen();
  EXPECT_FALSE(s["pageMoved"].get<bool>()) << s.dump();
  EXPECT_FALSE(s["pageScrolls"].get<bool>()) << s.dump();
  EXPECT_GE(s["history"].get<int>(), 4) << s.dump();
}

// At the smallest size the window allows: the start button, a whole row and a few history rows.
TEST_F(LayoutTest, AtTheSmallestSizeTheStartButtonARowAndTheHistoryAreInView) {
  open();
  resize(700, 560);
  for (int n = 1; n <= 5; ++n) {
    start(n);
  }
  const json s = seen();
  EXPECT_TRUE(s["start"].get<bool>()) << s.dump();
  EXPECT_GE(s["rows"].get<int>(), 1) << s.dump();
  EXPECT_GE(s["history"].get<int>(), 2) << s.dump();
  EXPECT_FALSE(s["pageScrolls"].get<bool>()) << s.dump();
}

// With the window at its smallest and downloads running, the part picker shows some of its items
// and both its buttons, and the quit question shows whole with its safe answer focused.
TEST_F(LayoutTest, AtTheSmallestSizeThePickerAndTheQuitQuestionFit) {
  open();
  resize(700, 560);
  for (int n = 1; n <= 5; ++n) {
    start(n);
  }
  json parts = json::array();
  for (int i = 1; i <= 12; ++i) {
    parts.push_back({{"index", i}, {"title", "第" + std::to_string(i) + "节"}, {"duration", "61"}});
  }
  ASSERT_TRUE(
      run_in_page(view(), "window.showParts(" + json(parts.dump()).dump() + ", 50); return 1;").ok);
  ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
  const std::string whole = R"js((node, box) => {
    const r = node.getBoundingClientRect();
    const b = box ? box.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
    return r.height > 0 && r.top >= b.top - 1 && r.bottom <= b.bottom + 1 &&
           r.bottom <= window.innerHeight + 1; })js";
  EXPECT_EQ(page_json("(" + whole + ")(document.querySelector('#parts-start')) && (" + whole +
                      ")(document.querySelector('#parts-cancel'))"),
            "true");
  const int items = std::stoi(
      page_json("Array.from(document.querySelectorAll('#parts-list label')).filter(l => (" + whole +
                ")(l, document.querySelector('#parts-list'))).length"));
  EXPECT_GE(items, 3);
  EXPECT_FALSE(seen()["pageScrolls"].get<bool>());
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#parts-cancel').click(); return 1;").ok);

  ASSERT_TRUE(run_in_page(view(), "window.askQuit(5); return 1;").ok);
  ASSERT_TRUE(wait_for_page("!document.querySelector('#quit-ask').hidden"));
  EXPECT_EQ(page_json("(" + whole + ")(document.querySelector('.quit-box')) && " +
                      "document.activeElement === document.querySelector('#quit-stay')"),
            "true");
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#quit-stay').click(); return 1;").ok);
}

// The choices seldom changed open under 更多选项 and close again; open, they are in view and the
// page still does not scroll, at either size.
TEST_F(LayoutTest, MoreOptionsOpenInViewAndCloseAgain) {
  open();
  for (const auto& [width, height] : {std::pair{820, 680}, std::pair{700, 560}}) {
    resize(width, height);
    start(width == 820 ? 1 : 2);
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::string state =
        "[document.querySelector('#more-toggle').getAttribute('aria-expanded'),"
        " document.querySelector('#quality').getClientRects().length > 0]";
    EXPECT_EQ(page_json(state), R"(["false",false])");
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('#more-toggle').click(); return 1;").ok);
    EXPECT_EQ(page_json(state), R"(["true",true])");
    // Brought into view as the keyboard does, inside the form's own box if the window is short.
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('#ytdlp-choice').focus(); return 1;").ok);
    EXPECT_EQ(page_json("(() => { const r = document.querySelector('#ytdlp-choice')"
                        ".getBoundingClientRect(); return r.top >= 0 && r.bottom <= "
                        "window.innerHeight; })()"),
              "true");
    const json s = seen();
    EXPECT_FALSE(s["pageScrolls"].get<bool>()) << s.dump();
    EXPECT_FALSE(s["pageMoved"].get<bool>()) << s.dump();
    EXPECT_TRUE(s["start"].get<bool>() || width == 700) << s.dump();
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('#more-toggle').click(); return 1;").ok);
    EXPECT_EQ(page_json(state), R"(["false",false])");
  }
}

// From the address field the keyboard goes through the form in the order it reads, opens
// 更多选项 with Space and goes on into it; wherever the focus is, it shows.
TEST_F(LayoutTest, TheKeyboardGoesThroughTheFormInOrderAndItsFocusShows) {
  open();
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').focus(); return 1;").ok);
  // The focused control's ring: its own outline, its label's (a segment's hidden radio), or
  // its field's glow.
  const std::string focus = R"js((() => {
    const a = document.activeElement;
    const ring = (n) => n && getComputedStyle(n).outlineStyle !== 'none' &&
                        parseFloat(getComputedStyle(n).outlineWidth) > 0;
    const field = a.closest('.field');
    const shown = ring(a) || (a.type === 'radio' && ring(a.nextElementSibling)) ||
                  (field !== null && getComputedStyle(field).boxShadow !== 'none');
    return a.id + (shown ? '' : ' (no ring)');
  })())js";
  struct Press {
    std::string key;
    std::string lands_on;
  };
  for (const Press& p : std::vector<Press>{{"Tab", "start"},
                                           {"Tab", "more-toggle"},
                                           {"space", "more-toggle"},
                                           {"Tab", "mode-video"},
                                           {"Tab", "outdir"},
                                           {"Tab", "pick"},
                                           {"Tab", "open"},
                                           {"Tab", "quality"},
                                           {"shift+Tab", "open"}}) {
    press_keys(window_->window(), {p.key});
    EXPECT_TRUE(wait_for_page(focus + " === " + json(p.lands_on).dump()))
        << p.key << " should land on " << p.lands_on << ", focus is on " << page_json(focus);
  }
  EXPECT_EQ(page_json("document.querySelector('#more-toggle').getAttribute('aria-expanded')"),
            "\"true\"");
}

} // namespace
} // namespace tolvane::testing_host
