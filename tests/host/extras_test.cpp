// The form's 字幕 / 弹幕 / 封面 in the real page: remembered with the other preferences, reaching
// yt-dlp's command lines, resting visibly in sound-only mode (画质 with them) with the reason
// beside them, and the row saying what came with the file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;
using testing_support::FakeYtdlp;

class ExtrasTest : public HostTest {
protected:
  // Setting value from script fires no event, so the change event is sent by hand; without it the
  // page would not notice the choice. The selector goes in between single quotes and must hold
  // none itself, while the value is escaped by dump().
  void choose(const std::string& select, const std::string& value) {
    ASSERT_TRUE(run_in_page(view(), "const s = document.querySelector('" + select +
                                        "'); s.value = " + json(value).dump() +
                                        "; s.dispatchEvent(new Event('change', {bubbles: true}));"
                                        " return 1;")
                    .ok);
  }
  // Reads the file afresh on each call, so that a spin_until around it sees what the page has
  // written since.
  json saved(const Settings& s) {
    std::ifstream in(s.preferences_file);
    return json::parse(in, nullptr, false);
  }
};

TEST_F(ExtrasTest, ChoicesAreRememberedReachYtdlpAndTheRowSaysWhatWasSaved) {
  // Three scripts, for the probe, the video and the danmaku. The video's run also reports a
  // subtitle file and a cover, which is what the row's closing words are drawn from. Only T.mp4's
  // 1048576 bytes make the "1.0 MB"; the 10 bytes of each subtitle file are not added.
  FakeYtdlp fake(
      json{{"probe", {{"steps", {{{"out", "|12|320x180|\"T\"\n"}}}}, {"exit", 0}}},
           {"download",
            {{"steps",
              {{{"out", "[info] Writing video subtitles to: {dir}/T.zh-Hans.srt\n"}},
               {{"create", "T.zh-Hans.srt"}, {"size", 10}},
               {{"out", "[info] Writing video thumbnail 0 to: {dir}/T.jpg\n"}},
               {{"out", "[download] Destination: {dir}/T.mp4\n"}},
               {{"create", "T.mp4"}, {"size", 1048576}},
               {{"out", "[EmbedThumbnail] mutagen: Adding thumbnail to \"{dir}/T.mp4\"\n"}}}},
             {"exit", 0}}},
           {"danmaku",
            {{"steps",
              {{{"out", "[info] Writing video subtitles to: {dir}/T.danmaku.xml\n"}},
               {{"create", "T.danmaku.xml"}, {"size", 10}}}},
             {"exit", 0}}}});
  Settings s = fake.settings((dir_ / "out").string());
  // Written before the window opens, as the page takes its choices at start. The stream is a
  // temporary, so the file is flushed and closed at the end of this statement.
  std::ofstream(s.preferences_file) << json{{"subtitles", "srt"}, {"cover", "jpg"}}.dump();
  open_window(s);
  ASSERT_TRUE(wait_for_page("document.querySelector('#subtitles').value === 'srt'"));
  EXPECT_EQ(page_json("document.querySelector('#cover').value"), "\"jpg\"");
  // The file names no danmaku, so the control shows its default.
  EXPECT_EQ(page_json("document.querySelector('#danmaku').value"), "\"none\"");

  // Through the page's own controls: the danmaku beside, the cover inside.
  choose("#danmaku", "xml");
  choose("#cover", "embed");
  // The cover was changed last, so once it is in the file the danmaku choice made before it is
  // expected there too.
  ASSERT_TRUE(spin_until([&] { return saved(s).value("cover", "") == "embed"; }));
  EXPECT_EQ(saved(s)["danmaku"], "xml");
  // Never touched in the page: saving one choice must keep those loaded from the file.
  EXPECT_EQ(saved(s)["subtitles"], "srt");

  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = 'BV1ab2cd3ef4';"
                                  "document.querySelector('#start').click(); return 1;")
                  .ok);
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The matcher ignores order and allows further arguments. "all,-danmaku" leaves the danmaku out
  // of the video's run, and the second call fetches it alone, with --skip-download so that the
  // video is not loaded twice.
  EXPECT_THAT(calls[0], testing::IsSupersetOf({"--write-subs", "--convert-subs", "srt",
                                               "--embed-thumbnail", "all,-danmaku"}));
  EXPECT_THAT(calls[1], testing::IsSupersetOf({"--skip-download", "--write-subs", "danmaku"}));
  // The history names the video; the row says what came with it.
  EXPECT_EQ(page_json("document.querySelector('#history .item .file').textContent"), "\"T.mp4\"");
  // The cover counts as embedded, not as saved, although yt-dlp also reported writing T.jpg.
  EXPECT_EQ(page_json("document.querySelector('#rows .row .detail').textContent"),
            "\"T.mp4 · 1.0 MB · 已保存字幕、弹幕，已嵌入封面\"");
}

const std::vector<std::string> danmaku_in_run{"--write-subs", "--sub-langs", "danmaku",
                                              "--ignore-errors"};

// "ASS 字幕": the filter's words typed in the page reach the conversion, and the subtitles lie
// beside the video in the XML's place.
TEST_F(ExtrasTest, AssDanmakuLiesBesideTheVideoFilteredAsTyped) {
  std::ifstream xml_in(std::string(TOLVANE_FIXTURES_DIR) + "/danmaku/lanes.xml", std::ios::binary);
  const std::string xml(std::istreambuf_iterator<char>(xml_in), {});
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"out", "|12|640x360|\"T\"\n"}}}}, {"exit", 0}}},
                      // Without 字幕 the danmaku comes in the download's own run.
                      {"download",
                       {{"steps",
                         {{{"out", "[info] Writing video subtitles to: {dir}/T.danmaku.xml\n"}},
                          {{"create", "T.danmaku.xml"}, {"text", xml}},
                          {{"out", "[download] Destination: {dir}/T.mp4\n"}},
                          {{"create", "T.mp4"}, {"size", 1048576}},
                          {{"moved", "T.mp4"}}}},
                        {"exit", 0}}}});
  Settings s = fake.settings((dir_ / "out").string());
  open_window(s);
  const std::string filter_shown =
      "getComputedStyle(document.querySelector('#danmaku-filter-row')).display !== 'none'";
  ASSERT_TRUE(wait_for_page("document.querySelector('#danmaku').value === 'none'"));
  EXPECT_EQ(page_json(filter_shown), "false");
  choose("#danmaku", "ass");
  EXPECT_EQ(page_json(filter_shown), "true");
  ASSERT_TRUE(run_in_page(view(),
                          "const f = document.querySelector('#danmaku-filter');"
                          "f.value = 'THIRD， 逆向,,'; f.dispatchEvent(new Event('change'));"
                          " return 1;")
                  .ok);
  ASSERT_TRUE(spin_until([&] { return saved(s).value("danmakuFilter", json()).size() == 2; }));
  EXPECT_EQ(saved(s)["danmaku"], "ass");
  EXPECT_EQ(saved(s)["danmakuArea"], 75);
  EXPECT_EQ(saved(s)["danmakuFilter"], json::array({"THIRD", "逆向"}));

  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = 'BV1ab2cd3ef4';"
                                  "document.querySelector('#start').click(); return 1;")
                  .ok);
  // The video is in the history first; the row finishes once the subtitles are written.
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  ASSERT_TRUE(wait_for_page("document.querySelector('#rows .row .detail').textContent"
                            ".startsWith('T.mp4 · ')"));
  EXPECT_EQ(page_json("document.querySelector('#rows .row .detail').textContent"),
            "\"T.mp4 · 1.0 MB · 已保存弹幕字幕\"");
  // One yt-dlp run, which took the danmaku without letting its failure fail the video.
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(
      std::search(calls[0].begin(), calls[0].end(), danmaku_in_run.begin(), danmaku_in_run.end()),
      calls[0].end());
  const auto out = dir_ / "out";
  EXPECT_FALSE(std::filesystem::exists(out / "T.danmaku.xml"));
  std::ifstream ass_in(out / "T.danmaku.ass", std::ios::binary);
  const std::string ass(std::istreambuf_iterator<char>(ass_in), {});
  EXPECT_NE(ass.find("PlayResX: 640\nPlayResY: 360\n"), std::string::npos) << ass;
  std::size_t dialogues = 0;
  for (std::size_t at = ass.find("\nDialogue: "); at != std::string::npos;
       at = ass.find("\nDialogue: ", at + 1)) {
    ++dialogues;
  }
  // Six comments, less the two the filter names.
  EXPECT_EQ(dialogues, 4u);
  EXPECT_EQ(ass.find("third"), std::string::npos);
}

// At the next start the page shows the choice and the filter as they were saved.
TEST_F(ExtrasTest, TheSavedFilterIsShownAtStart) {
  // No fake yt-dlp is needed, as this test starts no download.
  Settings s = settings();
  std::ofstream(s.preferences_file) << json{
      {"danmaku", "ass"},
      {"danmakuFilter", {"剧透", "Spoiler"}},
      {"danmakuArea", 50}}.dump();
  open_window(s);
  ASSERT_TRUE(wait_for_page("document.querySelector('#danmaku').value === 'ass'"));
  // The saved list is put back into one line with full-width commas, one of the separators the
  // field accepts when typed.
  EXPECT_EQ(page_json("document.querySelector('#danmaku-filter').value"), "\"剧透，Spoiler\"");
  EXPECT_EQ(page_json("document.querySelector('#danmaku-area').value"), "\"50\"");
  // A change of the area is kept.
  choose("#danmaku-area", "100");
  // The control's value is the text "100", but the file must hold the number 100.
  ASSERT_TRUE(spin_until([&] { return saved(s).value("danmakuArea", 0) == 100; }));
  // The row is open because of the saved "ass" alone; no change event was sent to #danmaku here.
  EXPECT_EQ(page_json("getComputedStyle(document.querySelector('#danmaku-filter-row')).display"),
            "\"flex\"");
}

TEST_F(ExtrasTest, SoundOnlyRestsTheVideosControlsVisiblyAndSaysWhy) {
  struct Control {
    const char* selector;
    bool rests; // in sound-only mode
  };
  // The cover is the one control that goes on working, since a sound file can carry one as well.
  const Control controls[] = {
      {"#quality", true}, {"#codec", true},          {"#hdr", true},          {"#subtitles", true},
      {"#danmaku", true}, {"#danmaku-filter", true}, {"#danmaku-area", true}, {"#cover", false}};
  // What the user meets: whether the control takes input, and whether it and its label look
  // faded as they are drawn.
  const auto seen = [&](const std::string& selector) {
    // Gives three booleans as JSON: disabled, control faded, label faded. Opacity is not
    // inherited, so control and label are each asked for their own, and the label is found through
    // the parent, which means that a control must share its direct parent with its .opt-label.
    return page_json("(c => [c.disabled, getComputedStyle(c).opacity < 1, "
                     "getComputedStyle(c.parentElement.querySelector('.opt-label')).opacity < 1])"
                     "(document.querySelector('" +
                     selector + "'))");
  };
  const std::string resting = "[true,true,true]";
  const std::string working = "[false,false,false]";
  open_window(settings());
  ASSERT_TRUE(wait_for_page("document.querySelector('#extras-hint').hidden"));
  // Checked first, so that the resting state found later is known to come from the change of mode.
  for (const auto& c : controls) {
    EXPECT_EQ(seen(c.selector), working) << c.selector;
  }
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#mode-audio').click(); return 1;").ok);
  for (const auto& c : controls) {
    EXPECT_EQ(seen(c.selector), c.rests ? resting : working) << c.selector;
  }
  EXPECT_EQ(page_json("document.querySelector('#extras-hint').hidden"), "false");
  EXPECT_EQ(page_json("document.querySelector('#extras-hint').textContent"),
            "\"仅音频时不用画质、编码和 HDR，不保存字幕和弹幕\"");
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#mode-video').click(); return 1;").ok);
  // Going back to video must wake every control again, including those that rested.
  for (const auto& c : controls) {
    EXPECT_EQ(seen(c.selector), working) << c.selector;
  }
  EXPECT_EQ(page_json("document.querySelector('#extras-hint').hidden"), "true");
}

} // namespace
} // namespace tolvane::testing_host
