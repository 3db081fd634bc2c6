// The page's own controls start downloads: the start button and Enter reach download(), the
// reports show in the progress panel, the finished file joins the history and is saved.
#include <fstream>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using testing_support::FakeYtdlp;

nlohmann::json finishing_download() {
  return {
      {"probe", {{"steps", {{{"out", "|42|1280x720|测试 视频\n"}}}}, {"exit", 0}}},
      {"download",
       {{"steps",
         {{{"out", "[download] Destination: {dir}/测试 视频.mp4\n"}},
          {{"out", "[download]  45.3% of 10.00MiB at 1.50MiB/s ETA 00:06\n"}},
          {{"create", "测试 视频.mp4"}, {"size", 1572864}},
          {{"out", "[download] 100% of 10.00MiB in 00:00:05 at 2.00MiB/s\n"}}}},
        {"exit", 0}}},
  };
}

class DownloadFlowTest : public HostTest {
protected:
  // Fills in the form and then runs `how`, a piece of script that must end in its own semicolon
  // because a return is appended to it. It returns void since the ASSERT macros need that; a
  // failure in here leaves this helper, not the test that called it.
  void start_with(const std::string& how) {
    // The page holds the button back for a moment after each start, against double clicks.
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
    // The space and the Chinese characters take the folder name through the page, the command line
    // and the saved history, where any wrong quoting or encoding would change it.
    const std::string out = (dir_ / "下载 目录").string();
    // The id has a blank on both sides, yet the address checked at the end has none, so the input
    // must be trimmed on the way. dump() turns the path into a quoted, escaped literal that the
    // script can hold.
    ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = ' BV1ab2cd3ef4 ';"
                                    "document.querySelector('#outdir').value = " +
                                        nlohmann::json(out).dump() + "; return 1;")
                    .ok);
    ASSERT_TRUE(run_in_page(view(), how + " return 1;").ok);
  }
};

TEST_F(DownloadFlowTest, StartButtonAndEnterRunADownloadThatEndsInTheHistory) {
  const std::vector<std::string> ways = {
      "document.querySelector('#start').click();",
      "document.querySelector('#url').dispatchEvent(new KeyboardEvent('keydown', "
      "{key: 'Enter', code: 'Enter', keyCode: 13, bubbles: true}));",
  };
  // One fake and one window serve both rounds, so calls and history entries add up over the loop.
  FakeYtdlp fake(finishing_download());
  open_window(fake.settings());
  for (std::size_t i = 0; i < ways.size(); ++i) {
    start_with(ways[i]);
    const std::string count = std::to_string(i + 1);
    // The same video into the same folder must still give a new entry: the list is 1 long after
    // the button and 2 after Enter.
    ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === " + count))
        << ways[i];
    EXPECT_TRUE(wait_for_page(
        "document.querySelector('#rows .row:last-child .phase').textContent === '✅ 下载完成'"));
    EXPECT_EQ(page_json("document.querySelector('#rows .row:last-child .detail').textContent"),
              "\"测试 视频.mp4 · 1.5 MB\"");
    EXPECT_EQ(page_json("document.querySelector('#rows .row:last-child').dataset.state"),
              "\"done\"");
    EXPECT_EQ(page_json("document.querySelector('#history .item .file').textContent"),
              "\"测试 视频.mp4\"");
  }
  // The page saved its list with both downloads, each keeping the host's five fields.
  ASSERT_TRUE(spin_until([&] {
    // Opened anew on each try. With exceptions off, a missing or half-written file parses to a
    // discarded value, which is no array, so the wait goes on.
    std::ifstream in(fake.settings().history_file);
    const auto saved = nlohmann::json::parse(in, nullptr, false);
    return saved.is_array() && saved.size() == 2;
  }));
  std::ifstream in(fake.settings().history_file);
  const auto saved = nlohmann::json::parse(in);
  EXPECT_EQ(saved[0]["path"], (dir_ / "下载 目录" / "测试 视频.mp4").string());
  EXPECT_EQ(saved[0]["folder"], (dir_ / "下载 目录").string());
  EXPECT_EQ(saved[0]["size"], "1.5 MB");
  // One run each, asking yt-dlp for the address the id resolves to.
  const auto calls = fake.calls();
  // Two downloads give two calls, although the script answers a probe as well.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].back(), "https://www.bilibili.com/video/BV1ab2cd3ef4");
}

TEST_F(DownloadFlowTest, UnrecognisedInputIsShownNextToTheField) {
  FakeYtdlp fake(finishing_download());
  open_window(fake.settings());
  // The same id as above but with a small "bv": the prefix is matched by case.
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = 'bv1ab2cd3ef4';"
                                  "document.querySelector('#start').click(); return 1;")
                  .ok);
  EXPECT_TRUE(wait_for_page("document.querySelector('#start-msg').textContent.includes('"
                            "无法识别的视频标识: bv1ab2cd3ef4')"));
  // Looked at only once the message is there; before that, an empty list would prove nothing.
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(DownloadFlowTest, AFailedProbeShowsAsAnError) {
  const nlohmann::json failing = {
      {"probe", {{"steps", {{{"err", "ERROR: [BiliBili] 视频不存在\n"}}}}, {"exit", 1}}}};
  FakeYtdlp fake(failing);
  open_window(fake.settings());
  start_with("document.querySelector('#start').click();");
  ASSERT_TRUE(wait_for_page(
      "document.querySelector('#rows .row:last-child .phase').textContent === '❌ 解析失败'"));
  // The line yt-dlp wrote to standard error reaches the row word for word, less its newline.
  EXPECT_EQ(page_json("document.querySelector('#rows .row:last-child .detail').textContent"),
            "\"ERROR: [BiliBili] 视频不存在\"");
  EXPECT_EQ(page_json("document.querySelector('#rows .row:last-child').dataset.state"),
            "\"error\"");
}

} // namespace
} // namespace tolvane::testing_host
