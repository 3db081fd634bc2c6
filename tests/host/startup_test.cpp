// The page's first frame in the real window: the page's own script draws the top of the history,
// without waiting for loadHistory's answer and only the rows in view, and the rows stay when the
// whole list arrives; the text is drawn with fonts this machine has.
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

using Json = nlohmann::json;

constexpr int stored_count = 300;

// Notes what the page's own script leaves for its first frame, as the script ends: its last act
// is to ask for a frame (requestAnimationFrame, through afterNextFrame), which nothing else asks
// for while no download runs. Taken there, not at DOMContentLoaded: on a busy machine the parser
// may yield after the script, and a frame, and what the page does after it, can come first.
constexpr const char* first_frame_probe = R"js(
window.rowsBelowView = () => {
  const bottom = document.getElementById('history-box').getBoundingClientRect().bottom;
  return [...document.querySelectorAll('#history .item')]
      .filter((row) => row.getBoundingClientRect().top >= bottom).length;
};
const askFrame = window.requestAnimationFrame.bind(window);
window.requestAnimationFrame = (callback) => {
  if (window.__firstFrame === undefined) {
    const h = document.getElementById('history'), c = document.getElementById('count');
    const box = document.getElementById('history-box');
    const first = h && h.querySelector('.item .file');
    const last = h && h.lastElementChild;
    window.__firstFrame = {
      parsed: !!(h && c),
      count: c ? c.textContent : '',
      listShown: !!h && !h.hidden,
      firstFile: first ? first.textContent : '',
      filled: !!last && last.getBoundingClientRect().bottom >= box.getBoundingClientRect().bottom,
      belowView: rowsBelowView(),
    };
    window.__firstRow = h && h.querySelector('.item');
  }
  return askFrame(callback);
};
)js";

class StartupTest : public HostTest {
protected:
  void SetUp() override {
    HostTest::SetUp();
    stored_ = Json::array();
    for (int i = 0; i < stored_count; ++i) {
      const std::string file = "第" + std::to_string(i) + "集 Episode 🎬.mp4";
      stored_.push_back({{"file", file},
                         {"size", "1.0 MB"},
                         {"time", "12:00"},
                         {"folder", dir_.string()},
                         {"path", (dir_ / file).string()}});
    }
    std::ofstream(dir_ / "history.json") << stored_.dump();
    open_window(settings());
  }

  // Loads the page again with the first-frame probe in it, from document start.
  void reload_with_probe() {
    WebKitUserScript* script =
        webkit_user_script_new(first_frame_probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view()),
                                           script);
    webkit_user_script_unref(script);
    webkit_web_view_reload(view());
    ASSERT_TRUE(wait_for_page("window.__firstFrame !== undefined"));
  }

  Json stored_;
};

TEST_F(StartupTest, ThePagesOwnStartDrawsTheTopOfTheHistoryAndItsRowsStay) {
  reload_with_probe();
  const Json first = Json::parse(page_json("window.__firstFrame"));
  ASSERT_TRUE(first["parsed"]) << first;
  EXPECT_EQ(first["count"], std::to_string(stored_count)) << first;
  EXPECT_TRUE(first["listShown"]) << first;
  EXPECT_EQ(first["firstFile"], stored_[0]["file"]) << first;
  EXPECT_TRUE(first["filled"]) << "the first frame leaves part of the history card empty";
  // The first frame costs only the rows in view; those around them come after it.
  EXPECT_LE(first["belowView"], 1) << first;

  // The whole list arrives after (清空记录 waits for it), and the rows drawn first are the same
  // rows, not redrawn ones; the bottom of the list can then be scrolled to.
  ASSERT_TRUE(wait_for_page("!document.getElementById('clear').disabled"));
  EXPECT_EQ(page_json("document.querySelector('#history .item') === window.__firstRow"), "true");
  EXPECT_EQ(page_json("document.getElementById('count').textContent"),
            Json(std::to_string(stored_count)).dump());
  EXPECT_TRUE(wait_for_page("rowsBelowView() > 1")) << "no rows drawn beyond the view to scroll to";
  const std::string last_file = stored_[stored_count - 1]["file"];
  const std::string at_bottom = R"((() => {
    const box = document.getElementById('history-box');
    box.scrollTop = box.scrollHeight;
    box.dispatchEvent(new Event('scroll'));
    const files = [...document.querySelectorAll('#history .item .file')].map((f) => f.textContent);
    return files.includes(LAST);
  })())";
  EXPECT_TRUE(
      wait_for_page(std::regex_replace(at_bottom, std::regex("LAST"), Json(last_file).dump())));
}

std::set<std::string> installed_families() {
  gchar* out = nullptr;
  gint status = 0;
  gchar* argv[] = {const_cast<gchar*>("fc-list"), const_cast<gchar*>("--format=%{family}\\n"),
                   nullptr};
  std::set<std::string> families;
  if (!g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                    &status, nullptr)) {
    return families;
  }
  std::istringstream lines(out);
  g_free(out);
  // One line per face, its names separated by commas ("DejaVu Sans,DejaVu Sans Condensed").
  for (std::string line; std::getline(lines, line);) {
    std::istringstream names(line);
    for (std::string name; std::getline(names, name, ',');) {
      families.insert(name);
    }
  }
  return families;
}

TEST_F(StartupTest, TheTextIsDrawnWithFamiliesAndWeightsThisMachineHas) {
  const std::set<std::string> installed = installed_families();
  ASSERT_TRUE(installed.count("Noto Sans CJK SC")) << "the fonts scripts/setup installs";
  const std::set<std::string> generic = {"sans-serif", "serif", "monospace", "system-ui"};
  // Every family the page's text and its code boxes name, as the page resolves them.
  const Json named = Json::parse(page_json(R"((() => {
    const families = (node) => getComputedStyle(node).fontFamily.split(',')
        .map((f) => f.trim().replace(/^"|"$/g, ''));
    // The health line's commands are the page's code text; one is made the way the page does.
    const code = document.createElement('code');
    document.getElementById('health-fix').appendChild(code);
    const out = families(document.body).concat(families(code));
    code.remove();
    return out;
  })())"));
  ASSERT_FALSE(named.empty());
  for (const auto& family : named) {
    const std::string name = family;
    EXPECT_TRUE(installed.count(name) || generic.count(name))
        << name << " is named by the page but not installed";
  }
  // Noto Sans CJK SC has a regular and a bold face; the page asks for those two weights only.
  const Json weights = Json::parse(page_json(R"((() => {
    const seen = new Set();
    for (const node of document.querySelectorAll('body, body *'))
      seen.add(getComputedStyle(node).fontWeight);
    return [...seen].sort();
  })())"));
  EXPECT_EQ(weights, Json::array({"400", "700"}));

  // Grey antialiasing as designed: asked for by the page unless the desktop draws text so.
  EXPECT_EQ(page_json("getComputedStyle(document.body).webkitFontSmoothing"),
            app::desktop_text_is_grey() ? "\"auto\"" : "\"antialiased\"");
}

} // namespace
} // namespace tolvane::testing_host
