// Every control the page disables looks it, as drawn (the computed opacity of the control and
// what holds it, not a class name), in the light theme and in the dark one; enabled again, it
// looks as it did.
#include <charconv>

#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;

// How faded the element is drawn: its opacity times that of everything around it.
constexpr const char* drawn_opacity_js = R"js((selector) => {
  let o = 1;
  for (let n = document.querySelector(selector); n && n.nodeType === 1; n = n.parentElement)
    o *= Number(getComputedStyle(n).opacity);
  return o;
})js";

struct Control {
  const char* selector;
  const char* disable; // how the page comes to disable it, run in the page
  const char* enable;  // and to enable it again
};

// Where the page's own way to a disabled control is quick to reach it is taken (sound only, an
// empty history, a picker with nothing chosen); the rest are switched as the page's script does.
const Control controls[] = {
    {"#start", "el('#start').disabled = true;", "el('#start').disabled = false;"},
    {"#pick", "el('#pick').disabled = true;", "el('#pick').disabled = false;"},
    {"#pick-cookies",
     "el('#cookies').value = 'file'; el('#pick-cookies').hidden = false;"
     " el('#pick-cookies').disabled = true;",
     "el('#pick-cookies').disabled = false;"},
    {"#ytdlp-update",
     "el('#health').hidden = false; el('#ytdlp-update').hidden = false;"
     " el('#ytdlp-update').disabled = true;",
     "el('#ytdlp-update').disabled = false;"},
    {"#quit-go", "el('#quit-go').disabled = true;", "el('#quit-go').disabled = false;"},
    {"#clear-confirm",
     "el('#clear-ask').hidden = false;"
     " el('#clear-confirm').setAttribute('aria-disabled', 'true');",
     "el('#clear-confirm').setAttribute('aria-disabled', 'false');"},
    {"#parts-start",
     "window.showParts(JSON.stringify([{index: 1, title: '甲'}, {index: 2, title: '乙'}]), 9);"
     " el('#parts-none').click();",
     "el('#parts-all').click();"},
    {"#clear", "", "el('#clear').disabled = false;"}, // the history is empty
    {"#quality", "el('#mode-audio').click();", "el('#mode-video').click();"},
    {"#codec", "el('#mode-audio').click();", "el('#mode-video').click();"},
    {"#hdr", "el('#mode-audio').click();", "el('#mode-video').click();"},
    {"#subtitles", "el('#mode-audio').click();", "el('#mode-video').click();"},
    {"#danmaku", "el('#mode-audio').click();", "el('#mode-video').click();"},
    {"#danmaku-filter", "el('#mode-audio').click();", "el('#mode-video').click();"},
    {"#danmaku-area", "el('#mode-audio').click();", "el('#mode-video').click();"},
};

class DisabledLookTest : public HostTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    HostTest::SetUp();
    // The user's desktop theme, as WebKit reads it for prefers-color-scheme.
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", GetParam(),
                 nullptr);
  }
  void TearDown() override {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
    HostTest::TearDown();
  }

  // Read with from_chars: GTK has set the user's locale, whose decimal mark may be a comma.
  double drawn_opacity(const std::string& selector) {
    const std::string shown =
        page_json("(" + std::string(drawn_opacity_js) + ")(" + json(selector).dump() + ")");
    double value = -1;
    std::from_chars(shown.data(), shown.data() + shown.size(), value);
    return value;
  }
  void in_page(const std::string& script) {
    ASSERT_TRUE(
        run_in_page(view(), "const el = (s) => document.querySelector(s); " + script + " return 1;")
            .ok)
        << script;
  }
};

TEST_P(DisabledLookTest, EveryDisabledControlLooksDisabledAndComesBackWhenEnabled) {
  open_window(settings());
  ASSERT_EQ(page_json("matchMedia('(prefers-color-scheme: dark)').matches"),
            GetParam() ? "true" : "false");
  ASSERT_TRUE(wait_for_page("document.querySelector('#clear').disabled"));
  // The choices behind 更多选项 are looked at open, as the user sees them.
  in_page("el('#more-toggle').click();");
  for (const Control& c : controls) {
    SCOPED_TRACE(c.selector);
    in_page(c.disable);
    ASSERT_TRUE(wait_for_page("(c => c.disabled || c.getAttribute('aria-disabled') === 'true')"
                              "(document.querySelector('" +
                              std::string(c.selector) + "'))"));
    const double disabled = drawn_opacity(c.selector);
    EXPECT_LE(disabled, 0.6);
    in_page(c.enable);
    ASSERT_TRUE(wait_for_page("(c => !c.disabled && c.getAttribute('aria-disabled') !== 'true')"
                              "(document.querySelector('" +
                              std::string(c.selector) + "'))"));
    EXPECT_GE(drawn_opacity(c.selector), 0.95);
  }
}

INSTANTIATE_TEST_SUITE_P(Themes, DisabledLookTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace tolvane::testing_host
