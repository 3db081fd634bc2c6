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

} // namespace
} // namespace tolvane::testing_host
