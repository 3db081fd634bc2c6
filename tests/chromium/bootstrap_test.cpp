// The bootstrap's script for WebView2 (chrome.webview) in a Chromium engine, Debian's headless
// Chromium, with the real page: a stand-in window.chrome.webview answers the page's calls as the
// Windows host does (a web message {id, ok, text} for each {id, call}). The page must draw the
// history the stand-in gives it, and a refused call must reject with the host's message.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/webview2_bridge.h"
#include "bridge/bootstrap.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tolvane::testing_support::TempDir;

// Answers every call at once but later, as the host does: historyRows with one entry,
// loadPreferences with Chrome's cookies chosen on Windows, openFile refused, anything else with
// null. Keeps what was posted.
constexpr const char* stand_in = R"js(
(() => {
  const listeners = [];
  const posted = [];
  window.__standIn = { posted };
  const entry = { file: '桥接测试视频.mp4', size: '1.0 MB', time: '2026-12-21 10:00',
                  folder: 'C:\\Videos', path: 'C:\\Videos\\桥接测试视频.mp4' };
  const answer = (call) => {
    if (call.op === 'historyRows') {
      return { ok: true, text: JSON.stringify({ total: 1, matches: 1, rows: [entry] }) };
    }
    if (call.op === 'loadPreferences') {
      const answer = { values: { cookies: 'chrome' }, defaultFolder: 'C:\\下载',
                       platform: 'windows' };
      return { ok: true, text: JSON.stringify(answer) };
    }
    if (call.op === 'openFile') return { ok: false, text: '没有这个文件' };
    return { ok: true, text: 'null' };
  };
  window.chrome = { webview: {
    addEventListener(type, listener) { if (type === 'message') listeners.push(listener); },
    removeEventListener() {},
    postMessage(message) {
      posted.push(message);
      setTimeout(() => {
        const data = Object.assign({ id: message.id }, answer(message.call));
        for (const listener of listeners) listener({ data });
      }, 0);
    },
  } };
})();
)js";

// Once the page has drawn the history and taken the preferences it asked for (or ten seconds of
// the page's time passed): the cookie note as the user sees it with Chrome chosen and then with
// Firefox, one refused call, then what was posted and whether the entry is on screen, into the
// page.
constexpr const char* probe = R"js(
window.addEventListener('load', () => {
  const drawn = () => document.body.innerText.includes('桥接测试视频.mp4');
  const cookies = () => document.querySelector('#cookies');
  const started = Date.now();
  const shownNote = () => {
    const note = document.querySelector('#cookie-note');
    return note.checkVisibility() ? note.innerText : '';
  };
  const report = async () => {
    if ((!drawn() || cookies().value !== 'chrome') && Date.now() - started < 10000) {
      setTimeout(report, 50);
      return;
    }
    const out = { drawn: drawn() };
    out.chromeNote = shownNote();
    out.describedBy = cookies().getAttribute('aria-describedby');
    cookies().value = 'firefox';
    cookies().dispatchEvent(new Event('change'));
    out.firefoxNote = shownNote();
    try { await window.api.openFile('C:\\nope.mp4'); out.refused = 'answered'; }
    catch (e) { out.refused = (e instanceof Error ? 'Error: ' : '') + e.message; }
    out.ops = window.__standIn.posted.map((m) => m.call.op);
    out.ids = window.__standIn.posted.map((m) => m.id);
    const pre = document.createElement('pre');
    pre.id = 'bridge-result';
    pre.textContent = JSON.stringify(out);
    document.body.appendChild(pre);
  };
  report();
});
)js";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The real page with the stand-in, the bootstrap and the probe before its own script.
std::string harness(const std::string& page) {
  const std::string head = "<head>";
  const auto at = page.find(head);
  EXPECT_NE(at, std::string::npos);
  const std::string scripts =
      std::string("<script>") + stand_in + "</script><script>" +
      tolvane::bridge::bootstrap_script(tolvane::app::webview2_post_function()) +
      "</script><script>" + probe + "</script>";
  return page.substr(0, at + head.size()) + scripts + page.substr(at + head.size());
}

// Chromium on PATH, or CHROMIUM naming another.
std::string chromium() {
  if (const char* named = std::getenv("CHROMIUM"); named != nullptr && *named != '\0') {
    return named;
  }
  return "chromium";
}

// The document as it stands once the page's timers have run (virtual time, not waiting).
std::string dump_dom(const fs::path& file, const fs::path& profile) {
  std::string command = "timeout 300 " + chromium() +
                        " --headless --disable-gpu --disable-quic --no-first-run"
                        " --disable-background-networking --disable-component-update"
                        " --disable-sync --virtual-time-budget=30000 --user-data-dir='" +
                        profile.string() + "'";
  if (::geteuid() == 0) {
    command += " --no-sandbox"; // Chromium will not start as root otherwise
  }
  command += " --dump-dom 'file://" + file.string() + "' 2>/dev/null";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
      out.append(buffer, n);
    }
    ::pclose(pipe);
  }
  return out;
}

std::string unescape_text(std::string text) {
  for (const auto& [entity, character] :
       {std::pair{"&lt;", "<"}, std::pair{"&gt;", ">"}, std::pair{"&quot;", "\""},
        std::pair{"&nbsp;", " "}, std::pair{"&amp;", "&"}}) {
    for (std::size_t at; (at = text.find(entity)) != std::string::npos;) {
      text.replace(at, std::string(entity).size(), character);
    }
  }
  return text;
}

TEST(WebView2BootstrapInChromium, ThePageTalksToTheHostThroughChromeWebview) {
  TempDir dir("tolvane-chromium");
  const fs::path file = dir.path() / "ui.html";
  std::ofstream(file, std::ios::binary)
      << harness(read_file(fs::path(TOLVANE_SOURCE_DIR) / "resources" / "ui.html"));
  const std::string dom = dump_dom(file, dir.path() / "profile");
  ASSERT_FALSE(dom.empty()) << "Chromium printed nothing (is " << chromium() << " installed?)";

  const std::string open = "<pre id=\"bridge-result\">";
  const auto at = dom.find(open);
  ASSERT_NE(at, std::string::npos) << "the probe did not run";
  const auto end = dom.find("</pre>", at);
  const auto result =
      nlohmann::json::parse(unescape_text(dom.substr(at + open.size(), end - at - open.size())));
  // The history the host gave is drawn by the page itself.
  EXPECT_EQ(result["drawn"], true);
  EXPECT_EQ(result["refused"], "Error: 没有这个文件");
  const auto ops = result["ops"].get<std::vector<std::string>>();
  EXPECT_THAT(ops, ::testing::Contains("historyRows"));
  EXPECT_EQ(ops.back(), "openFile");
  // On Windows, Chrome's cookies come with the reason yt-dlp cannot read them and what to use.
  const std::string chrome_note = result["chromeNote"];
  for (const char* said : {"Chrome", "Edge", "10927", "Firefox", "cookies.txt"}) {
    EXPECT_THAT(chrome_note, ::testing::HasSubstr(said));
  }
  EXPECT_EQ(result["describedBy"], "cookie-note");
  EXPECT_EQ(result["firefoxNote"], "");
  // Each call has an id of its own, counting up.
  const auto ids = result["ids"].get<std::vector<long>>();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(ids[i], static_cast<long>(i + 1));
  }
}

} // namespace
