// A folder whose name is not UTF-8 (Latin-1 bytes, as an old disk has them), picked in the
// chooser: the field shows it readably and its 打开 opens it, the download goes into it, the
// history records the path that is on disk, the row's 打开 opens the real file, and after a
// restart the entry is still found there.
#include <algorithm>
#include <fstream>
#include <vector>

#include "host_harness.h"
#include "support/fake_ytdlp.h"
#include "text/name_bytes.h"

namespace tolvane::testing_host {
namespace {

using Json = nlohmann::json;
using testing_support::FakeYtdlp;

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

class NameBytesTest : public HostTest {
protected:
  bool run(const std::string& body) { return run_in_page(view(), body + " return 1;").ok; }

  void reopen(Settings s) {
    gtk_widget_destroy(GTK_WIDGET(window_->window()));
    spin_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(5));
    window_.release(); // as the harness does: callbacks may still be queued for them
    api_.release();
    open_window(std::move(s));
  }
};

TEST_F(NameBytesTest, ADownloadIntoAFolderNamedInLatin1IsRecordedAsOnDiskAndOpens) {
  const std::string folder = dir_.string() + "/Vid\xE9os";
  const std::string file = folder + "/T.mp4";
  fs::create_directory(folder);
  // yt-dlp prints a path with what is not UTF-8 left out.
  const FakeYtdlp fake(Json{{"probe", {{"steps", {{{"out_hex", hex("|5|4k|T\n")}}}}}},
                            {"download",
                             {{"steps",
                               {{{"create", "T.mp4"}, {"size", 1048576}},
                                {{"out_hex", hex("[Merger] Merging formats into \"" +
                                                 dir_.string() + "/Vidos/T.mp4\"\n")}}}}}}});
  Settings s = settings();
  s.ytdlp = fake.program().string();
  open_window(s);
  // The folder picked in the chooser: the field shows it readably, and the download, the
  // field's 打开 and the saved preference take the folder as it is on disk.
  const std::string escaped_folder = text::escape_name_bytes(folder);
  ASSERT_NE(escaped_folder, folder);
  desktop_.chooser_answer = folder;
  ASSERT_TRUE(run("document.querySelector('#pick').click();"));
  ASSERT_TRUE(wait_for_page("document.querySelector('#outdir').value === " +
                            Json(dir_.string() + "/Vid\uFFFDos").dump()));
  ASSERT_TRUE(run("document.querySelector('#open').click();"));
  ASSERT_TRUE(spin_until([&] { return !desktop_.opened.empty(); }));
  EXPECT_EQ(desktop_.opened, std::vector<std::string>{folder});
  desktop_.opened.clear();
  ASSERT_TRUE(run("const url = document.querySelector('#url');"
                  "url.value = 'https://www.bilibili.com/video/BV1ab2cd3ef4';"
                  "url.dispatchEvent(new Event('input', {bubbles: true}));"
                  "document.querySelector('#start').click();"));
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  // yt-dlp was given the folder's bytes (the fake notes its arguments escaped).
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  const auto& argv = calls[0];
  EXPECT_NE(std::find_if(argv.begin(), argv.end(),
                         [&](const std::string& a) { return a.starts_with(escaped_folder + "/"); }),
            argv.end());
  std::ifstream preferences(dir_ / "preferences.json");
  EXPECT_EQ(Json::parse(preferences, nullptr, false).value("folder", ""), escaped_folder);

  // The history file holds the path escaped, and it names the file on disk.
  std::ifstream in(dir_ / "history.json");
  const Json saved = Json::parse(in, nullptr, false);
  ASSERT_TRUE(saved.is_array() && saved.size() == 1u) << saved.dump();
  EXPECT_EQ(saved[0]["path"], text::escape_name_bytes(file));
  EXPECT_EQ(saved[0]["folder"], escaped_folder);
  EXPECT_TRUE(fs::exists(text::unescape_name_bytes(saved[0]["path"].get<std::string>())));
  // Shown readably: the odd byte as U+FFFD.
  EXPECT_EQ(page_json("document.querySelector('#history .item .folder').textContent"),
            Json(dir_.string() + "/Vid\uFFFDos").dump());

  ASSERT_TRUE(run("document.querySelector('#history .item .open-file').click();"));
  ASSERT_TRUE(spin_until([&] { return !desktop_.opened.empty(); }));
  EXPECT_EQ(desktop_.opened, std::vector<std::string>{file});

  // After a restart the entry is read back, found on disk and opened.
  desktop_.opened.clear();
  reopen(s);
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  EXPECT_EQ(
      page_json("window.api.existingPaths([" + Json(text::escape_name_bytes(file)).dump() + "])"),
      "[true]");
  EXPECT_EQ(page_json("document.querySelectorAll('#history .item.missing').length"), "0");
  ASSERT_TRUE(run("document.querySelector('#history .item .open-file').click();"));
  ASSERT_TRUE(spin_until([&] { return !desktop_.opened.empty(); }));
  EXPECT_EQ(desktop_.opened, std::vector<std::string>{file});
}

// A cookies.txt and a yt-dlp program in such a folder, picked with the host's choosers: the
// page shows them readably, the preferences keep them in the escaped form, and yt-dlp is given
// the cookies file's bytes, also after a restart.
TEST_F(NameBytesTest, ACookiesFileAndAYtdlpPickedInAFolderNamedInLatin1AreUsedAsOnDisk) {
  const std::string folder = dir_.string() + "/Cookies\xE9";
  const std::string cookies = folder + "/cookies.txt";
  const std::string program = folder + "/yt-dlp";
  fs::create_directory(folder);
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  const FakeYtdlp fake(Json{{"probe", {{"steps", {{{"out", "|5|4k|T\n"}}}}}},
                            {"download", {{"steps", {{{"create", "T.mp4"}, {"size", 1024}}}}}}});
  Settings s = settings();
  s.ytdlp = fake.program().string();
  open_window(s);
  desktop_.file_chooser_answer = cookies;
  ASSERT_TRUE(run("const c = document.querySelector('#cookies'); c.value = 'file';"
                  "c.dispatchEvent(new Event('change', {bubbles: true}));"));
  const std::string shown = Json(dir_.string() + "/Cookies\uFFFD/cookies.txt").dump();
  ASSERT_TRUE(wait_for_page("document.querySelector('#cookie-file').textContent === " + shown));
  const auto saved_preferences = [&] {
    std::ifstream in(dir_ / "preferences.json");
    return Json::parse(in, nullptr, false);
  };
  ASSERT_TRUE(spin_until([&] {
    return saved_preferences().value("cookiesFile", "") == text::escape_name_bytes(cookies);
  })) << saved_preferences().dump();

  const auto cookies_given = [&](std::size_t call) {
    const auto calls = fake.calls();
    if (calls.size() <= call) {
      return std::string();
    }
    const auto& argv = calls[call];
    const auto at = std::find(argv.begin(), argv.end(), "--cookies");
    return at == argv.end() || std::next(at) == argv.end() ? std::string() : *std::next(at);
  };
  const auto download = [&](std::size_t rows) {
    return run("const url = document.querySelector('#url');"
               "url.value = 'https://www.bilibili.com/video/BV1ab2cd3ef" +
               std::to_string(rows) +
               "'; url.dispatchEvent(new Event('input', {bubbles: true}));"
               "document.querySelector('#start').click();") &&
           wait_for_page("document.querySelectorAll('#history .item').length === " +
                         std::to_string(rows));
  };
  ASSERT_TRUE(download(1));
  // The fake notes its arguments escaped: this is the file's bytes.
  EXPECT_EQ(cookies_given(0), text::escape_name_bytes(cookies));

  reopen(s);
  ASSERT_TRUE(wait_for_page("document.querySelector('#cookie-file').textContent === " + shown));
  {
    // The second video has the same title: the first one's file goes, so that it is not 已存在.
    std::ifstream in(dir_ / "history.json");
    const Json saved = Json::parse(in, nullptr, false);
    ASSERT_TRUE(saved.is_array() && saved.size() == 1u) << saved.dump();
    fs::remove(text::unescape_name_bytes(saved[0]["path"].get<std::string>()));
  }
  ASSERT_TRUE(download(2));
  EXPECT_EQ(cookies_given(1), text::escape_name_bytes(cookies));

  // The chosen yt-dlp: kept escaped, shown readably, handed back to the host as bytes.
  fs::copy_file(fake.program(), program);
  fs::copy_file(fake.program().parent_path() / "scenario.json", folder + "/scenario.json");
  const std::size_t asked = fake.version_calls().size();
  desktop_.file_chooser_answer = program;
  ASSERT_TRUE(run("const y = document.querySelector('#ytdlp-choice'); y.value = 'file';"
                  "y.dispatchEvent(new Event('change', {bubbles: true}));"));
  ASSERT_TRUE(wait_for_page("document.querySelector('#ytdlp-file').textContent === " +
                            Json(dir_.string() + "/Cookies\uFFFD/yt-dlp").dump()));
  ASSERT_TRUE(spin_until([&] {
    return saved_preferences().value("ytdlpFile", "") == text::escape_name_bytes(program);
  })) << saved_preferences().dump();
  // The health check ran the program itself (its copy notes its --version with the others').
  ASSERT_TRUE(spin_until([&] { return fake.version_calls().size() > asked; }))
      << "the chosen yt-dlp did not run";
  EXPECT_TRUE(wait_for_page("document.querySelector('#ytdlp-where').textContent.includes(" +
                            Json("Cookies\uFFFD/yt-dlp").dump() + ")"));
}

} // namespace
} // namespace tolvane::testing_host
