// Which yt-dlp the program runs and how it is kept current, in the real window: 自动 over a
// private home and search path holding stand-in yt-dlp and pipx scripts (the real updaters would
// reach the network), the 更新 button, and the yt-dlp program preference.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "host_harness.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;

std::string quoted(const std::string& s) {
  return json(s).dump();
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_script(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  const fs::path next = file.string() + ".writing";
  std::ofstream(next) << "#!/bin/sh\n" << body;
  ::chmod(next.c_str(), 0755);
  fs::rename(next, file); // whole at once: a run never sees half of it
}

class YtdlpTest : public HostTest {
protected:
  fs::path home() const { return dir_ / "home"; }
  fs::path search() const { return dir_ / "bin"; }
  fs::path configured() const { return dir_ / "built" / "yt-dlp"; }
  fs::path venv_ytdlp() const { return home() / ".local/share/pipx/venvs/yt-dlp/bin/yt-dlp"; }
  fs::path calls() const { return dir_ / "ytdlp-calls"; }

  // A yt-dlp answering --version with version; anything else is noted (which file ran, how)
  // and then fails, or hangs when hang.
  std::string ytdlp_body(const std::string& version, bool hang = false) const {
    return "if [ \"$1\" = --version ]; then echo " + version + "; exit 0; fi\n" + "echo \"$0 " +
           version + " $*\" >> " + quoted(calls().string()) + "\n" +
           (hang ? "exec sleep 600\n" : "echo 'ERROR: stand-in' >&2; exit 1\n");
  }

  // pipx's own layout: the venv's script, linked from ~/.local/bin.
  void install_with_pipx(const std::string& version) {
    write_script(venv_ytdlp(), ytdlp_body(version));
    fs::create_directories(home() / ".local/bin");
    fs::create_symlink(venv_ytdlp(), home() / ".local/bin/yt-dlp");
  }

  // A stand-in pipx: notes its arguments, says what it does, then runs body.
  void stand_in_pipx(const std::string& body) {
    write_script(search() / "pipx", "echo \"$*\" >> " + quoted((dir_ / "pipx-calls").string()) +
                                        "\necho 'upgrading yt-dlp...'\n" + body);
  }

  Settings automatic(std::chrono::milliseconds update_limit = std::chrono::minutes(3)) const {
    Settings s = settings();
    s.ytdlp = configured().string();
    s.ytdlp_search.automatic = true;
    s.ytdlp_search.home = home().string();
    s.ytdlp_search.data_folder = (dir_ / "data").string();
    s.ytdlp_search.search_path = search().string();
    s.ytdlp_search.update_limit = update_limit;
    return s;
  }

  bool version_shown(const std::string& version) {
    return wait_for_page("document.querySelector('#ytdlp-version').textContent === " +
                         quoted("yt-dlp " + version));
  }

  std::string text_of(const std::string& selector) {
    return json::parse(page_json("document.querySelector('" + selector + "').textContent"))
        .get<std::string>();
  }

  void click(const std::string& selector) {
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('" + selector + "').click(); return 1;").ok);
  }

  // The window closed and opened again on the same files, as a restart does.
  void restart(Settings s) {
    gtk_widget_destroy(GTK_WIDGET(window_->window()));
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
    window_.release(); // leaked like the harness's own (callbacks may still be queued)
    api_.release();
    open_window(std::move(s));
  }

  void start_download() {
    ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = 'BV1ab2cd3ef4';"
                                    "document.querySelector('#start').click(); return 1;")
                    .ok);
  }
};

TEST_F(YtdlpTest, TheNewestOfThreeIsTakenAndNamedInTheHeader) {
  install_with_pipx("2025.04.30");
  write_script(configured(), ytdlp_body("2023.03.04"));
  write_script(search() / "yt-dlp", ytdlp_body("2026.11.02"));
  open_window(automatic());
  ASSERT_TRUE(version_shown("2026.11.02"));
  EXPECT_EQ(text_of("#ytdlp-where"), (search() / "yt-dlp").string());
  EXPECT_EQ(page_json("document.querySelector('#ytdlp-where').hidden"), "false");
  EXPECT_TRUE(wait_for_page("document.querySelector('#health').hidden"));

  // The downloads run the one named.
  start_download();
  ASSERT_TRUE(spin_until([&] { return !read_text(calls()).empty(); }));
  EXPECT_EQ(read_text(calls()).rfind((search() / "yt-dlp").string() + " 2026.11.02 ", 0), 0u)
      << read_text(calls());
}

TEST_F(YtdlpTest, UpdateRunsPipxShowsTheNewVersionAndTheNewYtdlpIsUsedAtOnce) {
  install_with_pipx("2025.04.30");
  write_script(venv_ytdlp().string() + ".next", ytdlp_body("2026.12.01"));
  stand_in_pipx("mv " + quoted(venv_ytdlp().string() + ".next") + " " +
                quoted(venv_ytdlp().string()) +
                "\necho 'upgraded package yt-dlp from 2025.04.30 to 2026.12.01'\n");
  open_window(automatic());
  ASSERT_TRUE(version_shown("2025.04.30"));
  EXPECT_EQ(text_of("#ytdlp-where"), "~/.local/bin/yt-dlp（pipx）");
  ASSERT_TRUE(wait_for_page("!document.querySelector('#health').hidden"));
  EXPECT_NE(text_of("#health-text").find("yt-dlp 2025.04.30 已发布"), std::string::npos);
  EXPECT_NE(text_of("#health-fix").find("pipx upgrade yt-dlp"), std::string::npos);
  EXPECT_EQ(text_of("#health-fix").find("pipx install"), std::string::npos)
      << "pipx's yt-dlp is there: nothing to install";
  ASSERT_EQ(page_json("document.querySelector('#ytdlp-update').hidden"), "false");

  ASSERT_TRUE(run_in_page(view(), R"js(
    window.__updates = [];
    // Every text the line was given, also when several came in one batch from the host.
    new MutationObserver((records) => {
      for (const record of records) {
        for (const node of record.addedNodes) window.__updates.push(node.textContent);
      }
    }).observe(document.querySelector('#update-status'), {childList: true, characterData: true,
                                                         subtree: true});
    return 1;)js")
                  .ok);
  click("#ytdlp-update");
  ASSERT_TRUE(wait_for_page("document.querySelector('#update-status').textContent === "
                            "'已更新到 yt-dlp 2026.12.01'"));
  EXPECT_EQ(read_text(dir_ / "pipx-calls"), "upgrade yt-dlp\n");
  const json updates = json::parse(page_json("window.__updates"));
  EXPECT_NE(std::find(updates.begin(), updates.end(), "正在更新：upgrading yt-dlp..."),
            updates.end())
      << updates.dump();
  // The raw output is behind 详细信息; the check runs again and the warning goes.
  EXPECT_EQ(page_json("document.querySelector('#update-raw').hidden"), "false");
  EXPECT_NE(text_of("#update-raw-text").find("upgraded package yt-dlp"), std::string::npos);
  ASSERT_TRUE(version_shown("2026.12.01"));
  EXPECT_TRUE(wait_for_page("document.querySelector('#health-text').textContent === ''"));

  start_download();
  ASSERT_TRUE(spin_until([&] { return !read_text(calls()).empty(); }));
  const std::string link = (home() / ".local/bin/yt-dlp").string();
  EXPECT_EQ(read_text(calls()).rfind(link + " 2026.12.01 ", 0), 0u) << read_text(calls());
}

struct FailingUpdater {
  const char* name;
  std::string body;
  std::string told;
  std::string raw_part; // "" when no output is kept
};

TEST_F(YtdlpTest, AFailingOrHangingUpdaterIsExplainedAndEndsWithinItsLimit) {
  const fs::path pid_file = dir_ / "updater.pid";
  const std::vector<FailingUpdater> cases{
      {"offline", "echo 'ERROR: Temporary failure in name resolution' >&2\nexit 1\n",
       "更新失败：连不上网络（找不到服务器），请检查网络后再试", "Temporary failure"},
      {"unknown error", "echo 'something odd' >&2\nexit 3\n", "更新失败（退出码 3）",
       "something odd"},
      {"hangs", "echo $$ > " + quoted(pid_file.string()) + "\nexec sleep 600\n",
       "更新超过 3 秒仍未结束，已停止", "upgrading yt-dlp"},
  };
  install_with_pipx("2025.04.30");
  open_window(automatic(std::chrono::seconds(3)));
  ASSERT_TRUE(version_shown("2025.04.30"));
  for (const FailingUpdater& c : cases) {
    SCOPED_TRACE(c.name);
    stand_in_pipx(c.body);
    ASSERT_TRUE(wait_for_page("!document.querySelector('#ytdlp-update').hidden &&"
                              " !document.querySelector('#ytdlp-update').disabled"));
    click("#ytdlp-update");
    EXPECT_TRUE(
        wait_for_page("document.querySelector('#update-status').textContent === " + quoted(c.told)))
        << text_of("#update-status");
    EXPECT_EQ(page_json("document.querySelector('#update-status').dataset.state"), "\"failed\"");
    EXPECT_NE(text_of("#update-raw-text").find(c.raw_part), std::string::npos)
        << text_of("#update-raw-text");
    // The yt-dlp in use stays, and is still offered for update.
    EXPECT_TRUE(version_shown("2025.04.30"));
  }
  // The hung updater's process is gone, not left running.
  const pid_t hung = std::stoi(read_text(pid_file));
  EXPECT_TRUE(spin_until([&] { return ::kill(hung, 0) != 0; }));
}

TEST_F(YtdlpTest, UpdateIsRefusedWhileADownloadRuns) {
  write_script(venv_ytdlp(), ytdlp_body("2025.04.30", true));
  fs::create_directories(home() / ".local/bin");
  fs::create_symlink(venv_ytdlp(), home() / ".local/bin/yt-dlp");
  stand_in_pipx("exit 0\n");
  open_window(automatic());
  ASSERT_TRUE(version_shown("2025.04.30"));
  start_download();
  ASSERT_TRUE(spin_until([&] { return !read_text(calls()).empty(); })); // it runs, and hangs
  click("#ytdlp-update");
  EXPECT_TRUE(wait_for_page("document.querySelector('#update-status').textContent === "
                            "'有下载正在进行，等它们结束后再更新 yt-dlp'"));
  EXPECT_FALSE(fs::exists(dir_ / "pipx-calls"));
  ASSERT_TRUE(run_in_page(view(), "window.api.quit(); return 1;").ok); // stops the download
}

TEST_F(YtdlpTest, AChosenFileSurvivesARestartAndAMissingOneFallsBackToAutomatic) {
  const fs::path chosen = dir_ / "my tools" / "yt-dlp";
  write_script(chosen, ytdlp_body("2024.01.02"));
  write_script(search() / "yt-dlp", ytdlp_body("2026.11.02"));
  desktop_.file_chooser_answer = chosen.string();
  open_window(automatic());
  ASSERT_TRUE(version_shown("2026.11.02"));
  ASSERT_TRUE(run_in_page(view(), "const s = document.querySelector('#ytdlp-choice');"
                                  " s.value = 'file'; s.dispatchEvent(new Event('change'));"
                                  " return 1;")
                  .ok);
  // The chosen one is used though it is older: the user's choice decides.
  ASSERT_TRUE(version_shown("2024.01.02"));
  EXPECT_EQ(text_of("#ytdlp-where"), chosen.string() + "（自选）");
  EXPECT_EQ(text_of("#ytdlp-file"), chosen.string());

  restart(automatic());
  ASSERT_TRUE(version_shown("2024.01.02"));
  EXPECT_EQ(page_json("document.querySelector('#ytdlp-choice').value"), "\"file\"");

  fs::remove(chosen);
  restart(automatic());
  ASSERT_TRUE(version_shown("2026.11.02"));
  ASSERT_TRUE(wait_for_page("!document.querySelector('#health').hidden"));
  EXPECT_EQ(text_of("#health-text"),
            "所选的 yt-dlp（" + chosen.string() + "）不在或无法运行，已改用自动查找");

  // Back to 自动: the message goes.
  ASSERT_TRUE(run_in_page(view(), "const s = document.querySelector('#ytdlp-choice');"
                                  " s.value = 'auto'; s.dispatchEvent(new Event('change'));"
                                  " return 1;")
                  .ok);
  EXPECT_TRUE(wait_for_page("document.querySelector('#health').hidden"));
  EXPECT_EQ(json::parse(std::ifstream(dir_ / "preferences.json"))["ytdlpFile"], "");
}

// A download started while the first check is still choosing (the chosen yt-dlp answers its
// --version slowly) runs the chosen one, not the build's.
TEST_F(YtdlpTest, ADownloadStartedBeforeTheFirstCheckHasChosenRunsTheChosenYtdlp) {
  const fs::path chosen = dir_ / "my tools" / "yt-dlp";
  const fs::path asked = dir_ / "version-asked";
  write_script(chosen, "if [ \"$1\" = --version ]; then touch " + quoted(asked.string()) +
                           "; sleep 2; fi\n" + ytdlp_body("2024.01.02"));
  write_script(configured(), ytdlp_body("2020.01.01"));
  std::ofstream(dir_ / "preferences.json") << json{{"ytdlpFile", chosen.string()}}.dump();
  open_window(automatic());
  ASSERT_TRUE(spin_until([&] { return fs::exists(asked); }, std::chrono::seconds(30)))
      << "the first check did not run the chosen yt-dlp";
  start_download();
  ASSERT_TRUE(spin_until([&] { return fs::exists(calls()); }, std::chrono::seconds(30)))
      << "no yt-dlp ran";
  EXPECT_EQ(read_text(calls()).rfind(chosen.string() + " 2024.01.02 ", 0), 0u)
      << read_text(calls());
  EXPECT_TRUE(version_shown("2024.01.02"));
}

// The machine's own yt-dlp, as scripts/setup installs it (Debian's package; on Debian 12 the
// backports one, the newest Debian has): the real dpkg and apt-cache are asked, and the advice is
// one the user can follow without rebuilding, never to install what is there.
TEST_F(YtdlpTest, ThePackagedYtdlpIsNamedAndItsAdviceFitsAndIsToldOncePerVersion) {
  ASSERT_TRUE(fs::exists("/usr/bin/yt-dlp") && fs::exists("/usr/bin/dpkg-query"))
      << "scripts/setup installs Debian's yt-dlp package";
  Settings s = automatic();
  s.ytdlp = "/usr/bin/yt-dlp";
  s.ytdlp_search.search_path = "/usr/bin";
  open_window(s);
  ASSERT_TRUE(wait_for_page("!document.querySelector('#ytdlp-version').hidden", page_timer_limit));
  EXPECT_EQ(text_of("#ytdlp-where"), "/usr/bin/yt-dlp（Debian 软件包）");
  const std::string version = text_of("#ytdlp-version").substr(std::string("yt-dlp ").size());
  // Debian's newest yt-dlp is far older than the site's changes allow (2025.04.30 here).
  ASSERT_FALSE(text_of("#health-text").empty()) << "yt-dlp " << version << " was not warned about";
  const std::string fix = text_of("#health-fix");
  EXPECT_EQ(fix.find("apt install yt-dlp"), std::string::npos) << fix;
  EXPECT_EQ(fix.find("-t bookworm-backports yt-dlp"), std::string::npos) << fix;
  EXPECT_EQ(fix.find("TOLVANE_YTDLP"), std::string::npos) << fix;
  EXPECT_EQ(page_json("document.querySelector('#ytdlp-update').hidden"), "true")
      << "a package is updated by root, not from the window";
  EXPECT_EQ(page_json("document.querySelector('#health-copy').hidden"), "false");
  const std::string command = json::parse(page_json("document.querySelector('#health-copy')"
                                                    ".title"))
                                  .get<std::string>();
  // scripts/setup installs the newest the package's sources have: nothing newer comes through apt.
  EXPECT_EQ(command, "sudo apt install pipx && pipx install yt-dlp");
  EXPECT_NE(text_of("#health-text").find("这是它的安装来源中最新的版本"), std::string::npos);

  // Closed once, it stays closed for this version after a restart.
  ASSERT_TRUE(wait_for_page("typeof window.api === 'object'"));
  click("#health-close");
  ASSERT_TRUE(spin_until([&] {
    std::ifstream in(dir_ / "preferences.json");
    return json::parse(in, nullptr, false).value("ytdlpDismissed", "") == version;
  }));
  restart(s);
  ASSERT_TRUE(version_shown(version));
  EXPECT_TRUE(wait_for_page("document.querySelector('#health').hidden"));
}

} // namespace
} // namespace tolvane::testing_host
