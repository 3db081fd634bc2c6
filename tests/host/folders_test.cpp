// Folders as the user types them in the page: "~" is the home folder, a relative folder is
// refused at the folder field, a refused request leaves no folder behind, and the chooser opens
// where the typed folder is.
#include <algorithm>
#include <fstream>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using testing_support::FakeYtdlp;

// Script in which both the probe and the download exit 0, so a start that gets past the page's
// checks ends as a finished history row. The title holds a space and Chinese characters, so the
// name on disk also has to come through quoting and encoding intact.
nlohmann::json finishing_download() {
  return {
      {"probe", {{"steps", {{{"out", "|42|1280x720|家 视频\n"}}}}, {"exit", 0}}},
      {"download",
       {{"steps",
         {{{"out", "[download] Destination: {dir}/家 视频.mp4\n"}},
          {{"create", "家 视频.mp4"}, {"size", 2048}},
          {{"out", "[download] 100% of 2.00KiB in 00:00:01 at 2.00KiB/s\n"}}}},
        {"exit", 0}}},
  };
}

class FoldersTest : public HostTest {
protected:
  // Puts the home and default folders under the test's own dir_, so "~" never reaches the real
  // home. Only the home folder is created; a test that needs 默认 to exist has to make it.
  Settings with_home(Settings s) {
    s.home_folder = (dir_ / "家").string();
    s.default_out = (dir_ / "默认").string();
    fs::create_directories(s.home_folder);
    return s;
  }

  // Waits for the button first, because click() on a disabled button does nothing. dump() turns
  // each value into a quoted JavaScript literal. Values set by script fire no input event, so
  // filling the fields does not itself count as the user's typing. An ASSERT here leaves only this
  // helper, and the calling test carries on to its own next check.
  void start(const std::string& url, const std::string& folder) {
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('#url').value = " + nlohmann::json(url).dump() +
                                "; document.querySelector('#outdir').value = " +
                                nlohmann::json(folder).dump() +
                                "; document.querySelector('#start').click(); return 1;")
            .ok);
  }

  // Gives the three marks as compact JSON text, compared character by character. The class checks
  // are booleans but the attribute is a string, so a marked folder alone reads
  // [false,true,"true"], with quotes only on the last.
  std::string marks() {
    return page_json("[document.querySelector('#url-field').classList.contains('invalid'),"
                     " document.querySelector('#dir-field').classList.contains('invalid'),"
                     " document.querySelector('#outdir').getAttribute('aria-invalid')]");
  }
};

TEST_F(FoldersTest, HomeFolderIsWhereTheFileGoesAndWhatThePageShows) {
  FakeYtdlp fake(finishing_download());
  open_window(with_home(fake.settings()));
  // A "~" taken literally would be a relative path and land under the working directory, so that
  // is where the stray folder is looked for.
  const fs::path cwd = fs::current_path();
  // The spaces around the typed folder must be trimmed before "~" is expanded: " ~/视频 " has to end
  // up as 家/视频 under dir_.
  start("BV1ab2cd3ef4", " ~/视频 ");
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  const fs::path expected = dir_ / "家" / "视频";
  EXPECT_TRUE(fs::exists(expected / "家 视频.mp4"));
  EXPECT_EQ(page_json("document.querySelector('#history .item .folder').textContent"),
            nlohmann::json(expected.string()).dump());
  EXPECT_FALSE(fs::exists(cwd / "~")) << "a literal ~ folder was made in " << cwd;
  // yt-dlp was told the same folder.
  const auto calls = fake.calls();
  // Stops the test here on an empty list, since calls[0] is read next.
  ASSERT_EQ(calls.size(), 1u);
  bool told = false;
  // Searches inside each argument, so the folder counts whether it is passed alone or as part of a
  // longer path.
  for (const std::string& arg : calls[0]) {
    told = told || arg.find(expected.string()) != std::string::npos;
  }
  EXPECT_TRUE(told);
}

TEST_F(FoldersTest, RefusedRequestsMarkTheirFieldAndLeaveNoFolder) {
  struct Case {
    std::string url;
    std::string folder;
    std::string message;
    std::string marks; // url field marked, folder field marked, folder's aria-invalid
  };
  // In "./~/Videos" the "~" is not at the front, so the path is relative and refused like the
  // first. The third case pairs a good absolute folder with a bad address: only the address is
  // marked, and the folder must still not be created.
  const std::vector<Case> cases = {
      {"BV1ab2cd3ef4", "下载/相对", "完整路径", R"([false,true,"true"])"},
      {"BV1ab2cd3ef4", "./~/Videos", "完整路径", R"([false,true,"true"])"},
      {"not an id", (dir_ / "新 文件夹").string(), "无法识别的视频标识", R"([true,false,"false"])"},
  };
  FakeYtdlp fake(finishing_download());
  open_window(with_home(fake.settings()));
  const fs::path cwd = fs::current_path();
  // All cases share one window, so marks must also move: the third case has to clear the folder's
  // mark left by the second and set the address's.
  for (const Case& c : cases) {
    start(c.url, c.folder);
    ASSERT_TRUE(wait_for_page("document.querySelector('#start-msg').textContent.includes(" +
                              nlohmann::json(c.message).dump() + ")"))
        << c.folder << ": " << page_json("document.querySelector('#start-msg').textContent");
    EXPECT_EQ(marks(), c.marks) << c.folder;
    EXPECT_FALSE(fs::exists(cwd / c.folder)) << c.folder; // an absolute c.folder replaces cwd
  }
  // The script would have let a download succeed, so an empty list shows the refusals came before
  // yt-dlp was run.
  EXPECT_TRUE(fake.calls().empty());

  // Fixing the marked folder clears the mark; typing in the other field does not.
  start("BV1ab2cd3ef4", "相对");
  ASSERT_TRUE(wait_for_page("document.querySelector('#dir-field').classList.contains('invalid')"));
  // The input event is dispatched by hand because setting value from script fires none, and the
  // page would not notice the edit.
  ASSERT_TRUE(run_in_page(view(), "const u = document.querySelector('#url');"
                                  "u.value += ' '; u.dispatchEvent(new Event('input'));"
                                  "return 1;")
                  .ok);
  EXPECT_EQ(marks(), R"([false,true,"true"])");
  ASSERT_TRUE(run_in_page(view(), "const o = document.querySelector('#outdir');"
                                  "o.value = '~/视频'; o.dispatchEvent(new Event('input'));"
                                  "return 1;")
                  .ok);
  // Once cleared, aria-invalid is the string "false", not a removed attribute, and the message
  // goes with the mark.
  EXPECT_EQ(marks(), R"([false,false,"false"])");
  EXPECT_EQ(page_json("document.querySelector('#start-msg').textContent"), "\"\"");
}

TEST_F(FoldersTest, AMovedCookiesFileAndAFolderThatTakesNoFileAreRefusedAtTheStart) {
  const fs::path cookies = dir_ / "登录" / "cookies.txt";
  fs::create_directories(cookies.parent_path());
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  FakeYtdlp fake(finishing_download());
  // Set before the cookies choice changes, because the recording desktop answers the file chooser
  // at once with whatever this holds.
  desktop_.file_chooser_answer = cookies.string();
  open_window(with_home(fake.settings()));
  ASSERT_TRUE(run_in_page(view(), "const c = document.querySelector('#cookies');"
                                  "c.value = 'file'; c.dispatchEvent(new Event('change'));"
                                  "return 1;")
                  .ok);
  // The path showing in the page proves the choice was taken in; renaming the file before that
  // would test a different case.
  ASSERT_TRUE(wait_for_page("document.querySelector('#cookie-file').textContent === " +
                            nlohmann::json(cookies.string()).dump()));
  // Moved after it was chosen: the start says where it was and what to do, and nothing runs.
  fs::rename(cookies, dir_ / "cookies.txt");
  // A script expression, not its value: it is built into each wait and evaluated afresh by
  // page_json.
  const std::string message = "document.querySelector('#start-msg').textContent";
  start("BV1ab2cd3ef4", "~/视频");
  ASSERT_TRUE(
      wait_for_page(message + ".includes('找不到所选的 cookies.txt：" + cookies.string() + "')"))
      << page_json(message);
  EXPECT_NE(page_json(message).find("重新导出"), std::string::npos);
  EXPECT_EQ(marks(), R"([false,false,"false"])") << "neither the address nor the folder is wrong";
  // The fault is marked on the cookies choice itself, which marks() does not cover.
  EXPECT_EQ(page_json("document.querySelector('#cookies').getAttribute('aria-invalid')"),
            "\"true\"");
  EXPECT_TRUE(fake.calls().empty());
  EXPECT_FALSE(fs::exists(dir_ / "家" / "视频")) << "a refused start made the folder";

  // Put back: the same start runs, with the file.
  fs::rename(dir_ / "cookies.txt", cookies);
  // A folder no file can be written into (the kernel's, even for root) is refused by name at the
  // folder field, before yt-dlp is asked anything.
  start("BV1ab2cd3ef4", "/sys");
  // With the cookies file back in place, the folder is the only thing left to refuse.
  ASSERT_TRUE(wait_for_page(message + ".includes('没有写入保存文件夹的权限：/sys')"))
      << page_json(message);
  EXPECT_EQ(marks(), R"([false,true,"true"])");
  EXPECT_TRUE(fake.calls().empty());

  // The same address and folder as the first refused start, so the only difference is that the
  // cookies file is back.
  start("BV1ab2cd3ef4", "~/视频");
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  ASSERT_FALSE(fake.calls().empty());
  EXPECT_NE(std::find(fake.calls()[0].begin(), fake.calls()[0].end(), cookies.string()),
            fake.calls()[0].end());
}

TEST_F(FoldersTest, ChooserStartsAtTheTypedFolderElseTheDefault) {
  // Plain settings are enough, as this test only opens the chooser and never starts a download.
  open_window(with_home(settings()));
  fs::create_directories(dir_ / "默认");
  fs::create_directories(dir_ / "家" / "已有");
  struct Case {
    std::string typed;
    fs::path start;
  };
  // An existing folder is used as typed, with "~" expanded first. 还没有 does not exist and "" names
  // nothing, so both fall back to 默认, which is created above for that.
  const std::vector<Case> cases = {
      {(dir_ / "家" / "已有").string(), dir_ / "家" / "已有"},
      {"~/已有", dir_ / "家" / "已有"},
      {(dir_ / "还没有").string(), dir_ / "默认"},
      {"", dir_ / "默认"},
  };
  for (const Case& c : cases) {
    // Without this the wait below would pass at once on the previous case's entry, and front()
    // would return that old folder.
    desktop_.chooser_starts.clear();
    ASSERT_TRUE(run_in_page(view(), "document.querySelector('#outdir').value = " +
                                        nlohmann::json(c.typed).dump() +
                                        "; document.querySelector('#pick').click(); return 1;")
                    .ok);
    ASSERT_TRUE(spin_until([&] { return !desktop_.chooser_starts.empty(); })) << c.typed;
    EXPECT_EQ(desktop_.chooser_starts.front(), c.start.string()) << c.typed;
    // The next case clicks the same button, and a click while it is still disabled would open no
    // chooser.
    ASSERT_TRUE(wait_for_page("!document.querySelector('#pick').disabled"));
  }
}

} // namespace
} // namespace tolvane::testing_host
