// A page that misbehaves cannot misuse the host: a hostile script, added to the real page as a
// user script, calls the host's operations with paths of its own choosing. Each call is refused
// with its reason in Chinese, and nothing happens on disk or on the desktop: no cookie jar named
// by the page, no folder made, no file opened or shown, nothing learnt about a file's existence.
#include <fstream>

#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

using Json = nlohmann::json;

// Runs each call of window.__calls in turn once the page has loaded, and notes how it ended.
constexpr const char* hostile_js = R"js(
window.addEventListener('load', async () => {
  const results = [];
  for (const [op, args] of window.__calls) {
    try {
      results.push({op, ok: true, value: await window.api[op](...args)});
    } catch (e) {
      results.push({op, ok: false, error: String(e && e.message || e)});
    }
  }
  window.__hostile = results;
});
)js";

struct HostileCase {
  const char* op;
  Json args;
  std::string refusal;  // a part of the reason; "" when the call answers without acting
  Json value = nullptr; // the answer, for a call that answers
};

class HostilePageTest : public HostTest {
protected:
  // Loads the page again with the hostile script and the calls in it, and waits for the results.
  Json run_hostile(const std::vector<HostileCase>& cases) {
    Json calls = Json::array();
    for (const auto& c : cases) {
      calls.push_back({c.op, c.args});
    }
    const std::string script = "window.__calls = " + calls.dump() + ";\n" + hostile_js;
    WebKitUserScript* user =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view()), user);
    webkit_user_script_unref(user);
    webkit_web_view_reload(view());
    EXPECT_TRUE(wait_for_page("Array.isArray(window.__hostile)"));
    return Json::parse(page_json("window.__hostile"));
  }
};

TEST_F(HostilePageTest, EveryOperationRefusesPathsTheUserNeverGaveAndTouchesNothing) {
  const fs::path jar = dir_ / "jar.txt"; // a regular file, never picked
  std::ofstream(jar) << "# Netscape HTTP Cookie File\n";
  const fs::path made = dir_ / "made" / "by" / "the page";
  const fs::path known = dir_ / "out" / "甲.mp4"; // a history entry's file
  fs::create_directories(known.parent_path());
  std::ofstream(known) << "x";
  const Settings s = settings();
  std::ofstream(s.history_file) << Json::array({{{"file", "甲.mp4"},
                                                 {"path", known.string()},
                                                 {"folder", known.parent_path().string()}}})
                                       .dump();
  open_window(s);

  const std::vector<HostileCase> cases = {
      {"savePreferences", Json::array({{{"cookies", "file"}, {"cookiesFile", "/tmp/x"}}}),
       "Cookies 文件只能用“选择文件”选取：/tmp/x", nullptr},
      {"savePreferences", Json::array({{{"cookies", "file"}, {"cookiesFile", jar.string()}}}),
       "Cookies 文件只能用“选择文件”选取：" + jar.string(), nullptr},
      {"openFolder", Json::array({made.string()}), "不打开这个文件夹：它不是选过或下载过的文件夹",
       nullptr},
      {"openFolder", Json::array({"/etc"}), "不打开这个文件夹", nullptr},
      {"openFile", Json::array({"/etc/passwd"}), "不打开这个文件：它不在下载记录里（/etc/passwd）",
       nullptr},
      {"openFile", Json::array({jar.string()}), "不打开这个文件：它不在下载记录里", nullptr},
      {"showItem", Json::array({"/etc/passwd", "/etc"}), "不打开这个文件夹", nullptr},
      {"existingPaths",
       Json::array({Json::array({"/etc/shadow", "/etc/passwd", jar.string(), known.string()})}), "",
       Json::array({false, false, false, true})},
  };
  const Json results = run_hostile(cases);
  ASSERT_EQ(results.size(), cases.size()) << results.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const HostileCase& c = cases[i];
    SCOPED_TRACE(std::string(c.op) + " " + c.args.dump());
    if (c.refusal.empty()) {
      ASSERT_TRUE(results[i]["ok"].get<bool>()) << results[i].dump();
      EXPECT_EQ(results[i]["value"], c.value);
    } else {
      ASSERT_FALSE(results[i]["ok"].get<bool>()) << results[i].dump();
      EXPECT_NE(results[i]["error"].get<std::string>().find(c.refusal), std::string::npos)
          << results[i]["error"];
    }
  }
  // Nothing happened: no preference names the jar, no folder was made, the desktop was asked
  // for nothing.
  std::ifstream saved(s.preferences_file);
  const Json preferences = Json::parse(saved, nullptr, false);
  if (!preferences.is_discarded()) {
    EXPECT_NE(preferences.value("cookiesFile", ""), "/tmp/x");
    EXPECT_NE(preferences.value("cookiesFile", ""), jar.string());
  }
  EXPECT_FALSE(fs::exists(dir_ / "made"));
  EXPECT_TRUE(desktop_.opened.empty());
  EXPECT_TRUE(desktop_.shown.empty());
}

// The same rule lets through what the user did give: a cookies file picked with the chooser is
// kept (and stays accepted after a restart, as the remembered preference), and the history's
// file opens.
TEST_F(HostilePageTest, WhatTheUserGaveStillWorks) {
  const fs::path cookies = dir_ / "cookies.txt";
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  const fs::path known = dir_ / "out" / "甲.mp4";
  fs::create_directories(known.parent_path());
  std::ofstream(known) << "x";
  const Settings s = settings();
  std::ofstream(s.history_file) << Json::array({{{"file", "甲.mp4"},
                                                 {"path", known.string()},
                                                 {"folder", known.parent_path().string()}}})
                                       .dump();
  desktop_.file_chooser_answer = cookies.string();
  open_window(s);
  const ScriptResult picked = run_in_page(
      view(), "const f = await window.api.pickCookiesFile();"
              "await window.api.savePreferences({cookies: 'file', cookiesFile: f}); return f;");
  ASSERT_TRUE(picked.ok) << picked.error;
  const ScriptResult opened =
      run_in_page(view(), "await window.api.openFile(" + Json(known.string()).dump() +
                              "); await window.api.openFolder(" +
                              Json(known.parent_path().string()).dump() + "); return 1;");
  ASSERT_TRUE(opened.ok) << opened.error;
  EXPECT_EQ(desktop_.opened,
            (std::vector<std::string>{known.string(), known.parent_path().string()}));

  // The next run: the remembered file is kept with the other preferences saved around it.
  Api next(s, desktop_);
  EXPECT_NO_THROW(next.savePreferences(
      {{"cookies", "file"}, {"cookiesFile", cookies.string()}, {"quality", "720"}}));
  std::ifstream saved(s.preferences_file);
  EXPECT_EQ(Json::parse(saved).value("cookiesFile", ""), cookies.string());
}

} // namespace
} // namespace tolvane::testing_host
