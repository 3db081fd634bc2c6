// The form's remembered choices, the downloader's health line and warning, and the explanation of
// a failure, in the real page: driven through its controls, read from its text, the preferences
// file and the command lines the fake yt-dlp records.
#include <fontconfig/fontconfig.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;
using testing_support::FakeYtdlp;

// Builds the scenario the fake plays: its version run prints this version and exits 0, and its
// probe fails with exit 1 unless a test passes one. The braces decide the JSON shape: a list of
// string-first pairs becomes an object, and the extra pair around {"out", ...} makes steps an
// array of such objects.
json version_then(const std::string& version, const json& probe = {{"exit", 1}}) {
  return {{"version", {{"steps", {{{"out", version + "\n"}}}}, {"exit", 0}}}, {"probe", probe}};
}

// A JSON string literal also reads as a JavaScript one, so this serves both to put text into a
// script and to spell what page_json returns for a string. dump() leaves Chinese unescaped, as the
// comparisons below need.
std::string quoted(const std::string& s) {
  return json(s).dump();
}

using Pattern = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

// The index is part of the name because the faces of one font collection share a file path. Both
// values are read from the pattern, which keeps owning them; the returned string is a copy. A
// pattern without a file gives "?#0".
std::string face_name(FcPattern* font) {
  FcChar8* file = nullptr;
  int index = 0;
  FcPatternGetString(font, FC_FILE, 0, &file);
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  return std::string(file != nullptr ? reinterpret_cast<const char*>(file) : "?") + "#" +
         std::to_string(index);
}

// The character set belongs to the pattern, so it is not destroyed here. A font that lists no
// characters counts as not drawing c.
bool draws(FcPattern* font, FcChar32 c) {
  FcCharSet* chars = nullptr;
  return FcPatternGetCharSet(font, FC_CHARSET, 0, &chars) == FcResultMatch &&
         FcCharSetHasChar(chars, c);
}

// Families are added in order, which is their order of preference. The two substitutions, the
// configuration's rules and then the defaults, must have run before fontconfig can match or sort
// by the pattern.
Pattern pattern_for(const std::vector<std::string>& families) {
  Pattern p(FcPatternCreate(), FcPatternDestroy);
  for (const auto& f : families) {
    FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(f.c_str()));
  }
  FcConfigSubstitute(nullptr, p.get(), FcMatchPattern);
  FcDefaultSubstitute(p.get());
  return p;
}

// The installed face that draws c in text of this family list, found the way the web view finds
// it: the first family that is installed (or generic) and has c, else fontconfig's fallback.
std::string face_drawing(const std::vector<std::string>& families, FcChar32 c) {
  // A generic name is an alias: matching "monospace" returns a font with a family name of its own,
  // so the name comparison below would wrongly reject it.
  static const std::set<std::string> generic{"serif", "sans-serif", "monospace"};
  for (const auto& family : families) {
    FcResult result;
    // FcFontMatch returns the nearest font even when the family is not installed, so a result
    // alone proves nothing; its family name has to be compared with the one asked for.
    Pattern font(FcFontMatch(nullptr, pattern_for({family}).get(), &result), FcPatternDestroy);
    FcChar8* found = nullptr;
    if (font == nullptr || FcPatternGetString(font.get(), FC_FAMILY, 0, &found) != FcResultMatch) {
      continue;
    }
    const bool is_it =
        generic.count(family) != 0 ||
        FcStrCmpIgnoreCase(found, reinterpret_cast<const FcChar8*>(family.c_str())) == 0;
    if (is_it && draws(font.get(), c)) {
      return face_name(font.get());
    }
  }
  FcResult result;
  // No listed family had the character. FcFalse turns trimming off, so fonts that add no new
  // characters stay in the list too, and the first one in order of closeness that has c is the
  // fallback.
  FcFontSet* sorted = FcFontSort(nullptr, pattern_for(families).get(), FcFalse, nullptr, &result);
  std::string face = "none";
  for (int i = 0; sorted != nullptr && i < sorted->nfont; ++i) {
    if (draws(sorted->fonts[i], c)) {
      face = face_name(sorted->fonts[i]);
      break;
    }
  }
  // Destroying the set also destroys its patterns; face is a copied string and outlives them. With
  // no set, or no font that has c, it is still "none".
  if (sorted != nullptr) {
    FcFontSetDestroy(sorted);
  }
  return face;
}

// getComputedStyle's font-family: "A", B, c
std::vector<std::string> family_list(const std::string& computed) {
  std::vector<std::string> families;
  std::stringstream in(computed);
  std::string item;
  while (std::getline(in, item, ',')) {
    // Strips blanks and quotes from both ends of an item: "Some Sans", monospace gives Some Sans
    // and monospace. An item with nothing else in it is skipped.
    const auto first = item.find_first_not_of(" \"'");
    const auto last = item.find_last_not_of(" \"'");
    if (first != std::string::npos) {
      families.push_back(item.substr(first, last - first + 1));
    }
  }
  return families;
}

// Adds to the host fixture the few actions these tests share: changing a select, starting a
// download and reading the preferences file back from disk.
class PreferencesTest : public HostTest {
protected:
  void choose(const std::string& select, const std::string& value) {
    // Setting value from a script fires no event, so the change event is sent by hand, bubbling as
    // a real one does so that a listener on an ancestor gets it too. The selector is put between
    // single quotes and must contain none itself.
    ASSERT_TRUE(run_in_page(view(), "const s = document.querySelector('" + select +
                                        "'); s.value = " + quoted(value) +
                                        "; s.dispatchEvent(new Event('change', {bubbles: true}));"
                                        " return 1;")
                    .ok);
  }

  json saved(const Settings& s) {
    // The file is opened anew at each call, so the result is what is on disk at that moment. With
    // exceptions off, text that is not valid JSON gives a discarded value rather than a throw from
    // parse.
    std::ifstream in(s.preferences_file);
    return json::parse(in, nullptr, false);
  }

  void start_download() {
    // Returns when the click has been made, not when yt-dlp has run; callers that look at the
    // command line wait for fake.calls() first.
    ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = 'BV1ab2cd3ef4';"
                                    "document.querySelector('#start').click(); return 1;")
                    .ok);
  }
};

TEST_F(PreferencesTest, AnOldYtdlpIsShownWithItsFixAndTheWarningCanBeDismissed) {
  FakeYtdlp fake(version_then("2023.03.04"));
  open_window(fake.settings());
  // The health line depends on the answer of a yt-dlp run, so its text is read only after the
  // panel has appeared.
  ASSERT_TRUE(wait_for_page("!document.querySelector('#health').hidden"));
  EXPECT_EQ(page_json("document.querySelector('#ytdlp-version').textContent"),
            "\"yt-dlp 2023.03.04\"");
  const std::string warning = page_json("document.querySelector('#health-text').textContent");
  EXPECT_NE(warning.find("yt-dlp 2023.03.04 已发布"), std::string::npos) << warning;
  const std::string fix = page_json("document.querySelector('#health-fix').textContent");
  // The fake is a program the user may replace, as yt-dlp's own release file is: it updates
  // itself, from the window. Nothing asks for a rebuild.
  EXPECT_NE(fix.find("yt-dlp -U"), std::string::npos) << fix;
  EXPECT_EQ(fix.find("TOLVANE_YTDLP"), std::string::npos) << fix;
  EXPECT_EQ(page_json("document.querySelector('#ytdlp-update').hidden"), "false");
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#health-close').click(); return 1;").ok);
  EXPECT_TRUE(wait_for_page("document.querySelector('#health').hidden"));
  // Exactly one version run, with no other argument. The fake keeps these runs apart from calls(),
  // which is why calls()[0] in the later tests is the first run that does real work.
  EXPECT_EQ(fake.version_calls(), (std::vector<std::vector<std::string>>{{"--version"}}));
  EXPECT_TRUE(fake.calls().empty());
}

// The fix's commands are set in the monospace face; the Chinese among them is drawn by the face
// that draws the rest of the page's Chinese, not by whichever CJK face fontconfig falls back to
// (the Japanese one of the same collection: other forms, and one more face held in memory).
TEST_F(PreferencesTest, TheChineseInTheFixIsDrawnByThePagesOwnChineseFace) {
  FakeYtdlp fake(version_then("2023.03.04"));
  open_window(fake.settings());
  ASSERT_TRUE(wait_for_page("!document.querySelector('#health').hidden"));
  const auto han_in = [this](const std::string& selector) {
    // Spreading the text splits it by code point, not by UTF-16 unit, so a character outside the
    // basic plane stays whole. The first Han character comes back as a number, ready for
    // fontconfig.
    return json::parse(page_json("[...document.querySelector('" + selector +
                                 "').textContent].find(ch => /\\p{Script=Han}/u.test(ch))"
                                 ".codePointAt(0)"))
        .get<FcChar32>();
  };
  const auto families_of = [this](const std::string& selector) {
    // json::parse undoes the JSON quoting around the computed value and the escapes before its
    // inner quotes; family_list then sees the CSS text as the page has it.
    return family_list(json::parse(page_json("getComputedStyle(document.querySelector('" +
                                             selector + "')).fontFamily"))
                           .get<std::string>());
  };
  const FcChar32 in_code = han_in(".health-fix code");
  // Both lists are asked about the same character, the one from the code, so a difference can come
  // only from the families and not from what each face happens to cover.
  const std::string code_face = face_drawing(families_of(".health-fix code"), in_code);
  const std::string text_face = face_drawing(families_of("#health-text"), in_code);
  // Without this check the comparison below would also pass where no installed font has the
  // character, since both sides would be "none".
  EXPECT_NE(code_face, "none");
  EXPECT_EQ(code_face, text_face) << "U+" << std::hex << in_code;
  // The warning's own Chinese is the same face's, too: the two are one face, not two of a kind.
  EXPECT_EQ(face_drawing(families_of("#health-text"), han_in("#health-text")), text_face);
}

TEST_F(PreferencesTest, AMissingYtdlpIsShownAtStart) {
  open_window(settings()); // its yt-dlp does not exist
  ASSERT_TRUE(wait_for_page("!document.querySelector('#health').hidden"));
  const std::string warning = page_json("document.querySelector('#health-text').textContent");
  // The message must name the very path that was tried, so that the user can see which setting to
  // correct.
  EXPECT_NE(warning.find("找不到 yt-dlp（" + (dir_ / "no-yt-dlp").string() + "）"),
            std::string::npos)
      << warning;
  EXPECT_NE(page_json("document.querySelector('#health-fix').textContent").find("pipx install"),
            std::string::npos);
  // With no program to ask there is no version to show, so the label stays hidden.
  EXPECT_EQ(page_json("document.querySelector('#ytdlp-version').hidden"), "true");
}

TEST_F(PreferencesTest, StoredChoicesFillTheFormAndReachTheCommandLines) {
  FakeYtdlp fake(version_then("2026.12.01", {{"steps", {{{"out", "|1|1x1|T\n"}}}}, {"exit", 0}}));
  Settings s = fake.settings((dir_ / "默认 文件夹").string());
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // window opens and reads it. The key "unknown" is there to be dropped: the full comparison
  // further down has no place for it.
  std::ofstream(s.preferences_file) << json{
      {"folder", (dir_ / "存").string()},
      {"mode", "audio"},
      {"cookies", "firefox"},
      {"quality", "480"},
      {"unknown", "dropped"}}.dump();
  open_window(s);
  // The stored choices reach the form some time after the page has loaded. Once the quality has
  // changed from its default, the other controls can be read.
  ASSERT_TRUE(wait_for_page("document.querySelector('#quality').value === '480'"));
  EXPECT_EQ(page_json("document.querySelector('#cookies').value"), "\"firefox\"");
  EXPECT_EQ(page_json("document.querySelector('#mode-audio').checked"), "true");
  EXPECT_EQ(page_json("document.querySelector('#outdir').value"), quoted((dir_ / "存").string()));
  // The stored folder is the field's value while the default one stays visible as its placeholder;
  // the blank and the Chinese in both paths must come through unchanged.
  EXPECT_EQ(page_json("document.querySelector('#outdir').placeholder"),
            quoted("默认：" + (dir_ / "默认 文件夹").string()));
  EXPECT_TRUE(wait_for_page("document.querySelector('#health').hidden"));

  // Video with a 720P limit, through the page's own controls; the file follows at once.
  ASSERT_TRUE(run_in_page(view(), "const v = document.querySelector('#mode-video'); v.click();"
                                  " return 1;")
                  .ok);
  choose("#quality", "720");
  ASSERT_TRUE(spin_until([&] { return saved(s).value("quality", "") == "720"; }));
  // The whole object is compared, so a key too many or too few fails. Folder and cookies are kept
  // from the stored file, mode and quality come from the controls, and the settings not stored
  // before are written with their defaults.
  EXPECT_EQ(saved(s), (json{{"folder", (dir_ / "存").string()},
                            {"mode", "video"},
                            {"cookies", "firefox"},
                            {"cookiesFile", ""},
                            {"quality", "720"},
                            {"maxParallel", 3},
                            {"startPace", 3},
                            {"subtitles", "none"},
                            {"danmaku", "none"},
                            {"danmakuFilter", json::array()},
                            {"danmakuArea", 75},
                            {"cover", "none"},
                            {"ytdlpFile", ""},
                            {"ytdlpDismissed", ""},
                            {"codec", "avc"},
                            {"hdr", false}}));
  start_download();
  ASSERT_TRUE(spin_until([&] { return fake.calls().size() >= 1; }));
  const std::vector<std::string> cookies_and_address{"--cookies-from-browser", "firefox",
                                                     "https://www.bilibili.com/video/BV1ab2cd3ef4"};
  // One copy is taken so that both iterators below belong to the same vector.
  const std::vector<std::string> call = fake.calls()[0];
  EXPECT_EQ(std::vector<std::string>(call.end() - 3, call.end()), cookies_and_address);
  // Argument 1 is the value of -f. yt-dlp tries the alternatives between slashes from left to
  // right: the default codec "avc" puts avc1 video first, then any mp4, then anything at all, and
  // each alternative carries the 720 limit.
  EXPECT_EQ(fake.calls()[0][1], "bv*[vcodec^=avc1][height<=720]+ba[ext=m4a]/bv*[ext=mp4][height<="
                                "720]+ba[ext=m4a]/bv*[height<=720]+ba/b[height<=720]");
}

// The note about Chrome's and Edge's encrypted cookies is Windows' (tests/chromium shows it
// there): on Linux yt-dlp reads them, and the page says nothing of it.
TEST_F(PreferencesTest, ChromesCookiesComeWithoutTheWindowsNoteOnLinux) {
  FakeYtdlp fake(version_then("2026.12.01"));
  Settings s = fake.settings();
  std::ofstream(s.preferences_file) << json{{"cookies", "chrome"}}.dump();
  open_window(s);
  ASSERT_TRUE(wait_for_page("document.querySelector('#cookies').value === 'chrome'"));
  for (const char* browser : {"chrome", "edge"}) {
    choose("#cookies", browser);
    // The note's element may exist in the page; what counts is that it is not rendered, that its
    // text is missing from the visible text, and that the select does not point assistive
    // technology to it.
    EXPECT_EQ(page_json("document.querySelector('#cookie-note').checkVisibility()"), "false")
        << browser;
    EXPECT_EQ(page_json("document.body.innerText.includes('10927')"), "false") << browser;
    EXPECT_EQ(page_json("document.querySelector('#cookies').hasAttribute('aria-describedby')"),
              "false")
        << browser;
  }
}

TEST_F(PreferencesTest, TheCodecAndHdrChoicesAreRestoredSavedAndSortTheDownloadsFormats) {
  json scenario = version_then("2026.12.01", {{"steps", {{{"out", "|1|1x1|T\n"}}}}, {"exit", 0}});
  // The download tells the format it chose before its file, as yt-dlp does.
  scenario["download"] = {{"steps",
                           {{{"out", "tolvane-format|2160|hev1.1.6.L150.90|SDR\n"}},
                            {{"out", "[download] Destination: {dir}/T.mp4\n"}},
                            {{"create", "T.mp4"}, {"size", 1048576}}}},
                          {"exit", 0}};
  FakeYtdlp fake(scenario);
  Settings s = fake.settings();
  std::ofstream(s.preferences_file)
      << json{{"codec", "auto"}, {"hdr", true}, {"quality", "4320"}}.dump();
  open_window(s);
  ASSERT_TRUE(wait_for_page("document.querySelector('#quality').value === '4320'"));
  EXPECT_EQ(page_json("document.querySelector('#codec').value"), "\"auto\"");
  EXPECT_EQ(page_json("document.querySelector('#hdr').checked"), "true");
  // The options as the user reads them.
  EXPECT_EQ(page_json("[...document.querySelectorAll('#codec option')].map(o => o.textContent)"),
            R"(["兼容优先","体积优先","自动"])");
  EXPECT_EQ(page_json("[...document.querySelectorAll('#quality option')].map(o => o.textContent)"),
            R"(["最高","8K","4K","1080P","720P","480P","360P"])");

  // HDR off and the smaller codec at 4K, through the page's own controls.
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#hdr').click(); return 1;").ok);
  // The fallback is true, the opposite of the value awaited, so a file without the key cannot end
  // the wait. The empty strings below serve the same end.
  ASSERT_TRUE(spin_until([&] { return saved(s).value("hdr", true) == false; }));
  choose("#codec", "small");
  choose("#quality", "2160");
  ASSERT_TRUE(spin_until([&] {
    return saved(s).value("codec", "") == "small" && saved(s).value("quality", "") == "2160";
  }));
  EXPECT_EQ(saved(s)["hdr"], false);
  start_download();
  ASSERT_TRUE(spin_until([&] { return fake.calls().size() >= 1; }));
  const std::vector<std::string> call = fake.calls()[0];
  // The recorded arguments start after the program's name.
  ASSERT_GE(call.size(), 4u);
  // With the codec "small" the -f alternatives name no codec, and the preference moves to -S:
  // resolution is sorted first, then the codec. The 2160 limit is repeated in each alternative.
  EXPECT_EQ(std::vector<std::string>(call.begin(), call.begin() + 4),
            (std::vector<std::string>{
                "-f", "bv*[ext=mp4][height<=2160]+ba[ext=m4a]/bv*[height<=2160]+ba/b[height<=2160]",
                "-S", "res,+vcodec:hevc"}));
  // The finished row says what was saved.
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  ASSERT_TRUE(wait_for_page("document.querySelector('#rows .row .detail').textContent"
                            ".startsWith('T.mp4 · ')"));
  // Traced from the scenario: 1048576 bytes read as 1.0 MB, height 2160 as 4K, and the codec
  // string starting with hev1 as HEVC. SDR adds nothing to the line.
  EXPECT_EQ(page_json("document.querySelector('#rows .row .detail').textContent"),
            "\"T.mp4 · 1.0 MB · 4K · HEVC\"");
}

TEST_F(PreferencesTest, ACookiesFileIsChosenWithTheChooserAndOnlyItsPathIsKept) {
  // The blank in the name shows that the path reaches yt-dlp as a single argument.
  const std::string cookies = (dir_ / "my cookies.txt").string();
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n.bilibili.com\tTRUE\t/\tFALSE\t0\t"
                            "SESSDATA\tsecret-value-123\n";
  FakeYtdlp fake(version_then("2026.12.01", {{"steps", {{{"out", "|1|1x1|T\n"}}}}, {"exit", 0}}));
  // Set before "file" is chosen below, because that choice opens the chooser and takes this
  // answer.
  desktop_.file_chooser_answer = cookies;
  open_window(fake.settings());
  // A hidden panel alone could mean that the check has not finished yet; the version label being
  // visible as well shows that it has, and found nothing to warn of.
  ASSERT_TRUE(wait_for_page("document.querySelector('#health').hidden &&"
                            " !document.querySelector('#ytdlp-version').hidden"));
  choose("#cookies", "file");
  ASSERT_TRUE(
      wait_for_page("document.querySelector('#cookie-file').textContent === " + quoted(cookies)));
  ASSERT_TRUE(spin_until([&] { return saved(fake.settings()).value("cookies", "") == "file"; }));
  EXPECT_EQ(saved(fake.settings())["cookiesFile"], cookies);
  start_download();
  ASSERT_TRUE(spin_until([&] { return fake.calls().size() >= 1; }));
  const std::vector<std::string> call = fake.calls()[0];
  // The last argument is the address, so the range stops before it and holds the two that precede
  // it.
  EXPECT_EQ(std::vector<std::string>(call.end() - 3, call.end() - 1),
            (std::vector<std::string>{"--cookies", cookies}));
  // The cookie's value is nowhere the program writes or shows.
  std::ifstream in(fake.settings().preferences_file);
  // The file is searched as raw text, so the value would be found under whatever key it stood.
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file.find("secret-value-123"), std::string::npos);
  EXPECT_EQ(page_json("document.body.innerText.includes('secret-value-123')"), "false");
}

TEST_F(PreferencesTest, ADamagedFileGivesTheDefaultsAndIsReplacedAtTheNextSave) {
  FakeYtdlp fake(version_then("2026.12.01"));
  // JSON cut off in the middle of a value, as an interrupted write could leave it.
  std::ofstream(fake.settings().preferences_file) << "{\"quality\": \"7";
  open_window(fake.settings());
  // Waits until the page has been given its settings. Reading the selects earlier could show the
  // page's initial values and prove nothing about the damaged file.
  ASSERT_TRUE(wait_for_page("document.querySelector('#outdir').placeholder.startsWith('默认：/')"));
  EXPECT_EQ(page_json("document.querySelector('#quality').value"), "\"best\"");
  EXPECT_EQ(page_json("document.querySelector('#cookies').value"), "\"none\"");
  choose("#quality", "360");
  // Finding the value takes a file that parses, so the broken text must have been replaced as a
  // whole and not added to.
  ASSERT_TRUE(spin_until([&] { return saved(fake.settings()).value("quality", "") == "360"; }));
}

TEST_F(PreferencesTest, AFailureIsExplainedWithTheRawLineBehindAToggle) {
  // Kept without its line end, which only the scenario adds: the row is expected to show the line
  // without it.
  const std::string raw = "ERROR: [BiliBili] BV1ab2cd3ef4: Unable to download webpage: HTTP Error "
                          "412: Precondition Failed (caused by <HTTPError 412: Precondition "
                          "Failed>)";
  FakeYtdlp fake(version_then("2026.12.01", {{"steps", {{{"err", raw + "\n"}}}}, {"exit", 1}}));
  open_window(fake.settings());
  start_download();
  ASSERT_TRUE(wait_for_page("document.querySelector('.row .phase').textContent === '❌ 解析失败'"));
  ASSERT_TRUE(wait_for_page("!document.querySelector('.row .explain').hidden"));
  // The reason once, where the row's reader meets it: under the headline, not beside it too.
  const std::string reason = "B 站拒绝了这次请求（HTTP 412），通常是没有登录信息或 yt-dlp 过旧";
  EXPECT_EQ(page_json("document.querySelector('.row .explain .reason').textContent"),
            quoted(reason));
  // Splitting at the reason gives one part more than it has occurrences, so two parts minus one
  // make the 1 expected here.
  EXPECT_EQ(page_json("document.querySelector('.row').innerText.split(" + quoted(reason) +
                      ").length - 1"),
            "1");
  EXPECT_EQ(page_json("document.querySelector('.row .explain .advice').textContent"),
            quoted("在「使用浏览器登录信息」中选择已登录 B 站的浏览器或 cookies.txt，并更新 "
                   "yt-dlp 后重试"));
  // Checked before the click as well as after it, so that the test shows the toggle revealing the
  // line and not a line that was visible all along.
  EXPECT_EQ(page_json("document.querySelector('.row .explain .raw').hidden"), "true");
  ASSERT_TRUE(
      run_in_page(
          view(),
          "document.querySelector('.row .explain button[data-action=details]').click(); return 1;")
          .ok);
  EXPECT_EQ(page_json("document.querySelector('.row .explain .raw').hidden"), "false");
  EXPECT_EQ(page_json("document.querySelector('.row .explain .raw').textContent"), quoted(raw));
  // The button must announce its new state too, for readers who cannot see the line appear.
  EXPECT_EQ(page_json("document.querySelector('.row .explain "
                      "button[data-action=details]').getAttribute('aria-expanded')"),
            "\"true\"");
}

} // namespace
} // namespace tolvane::testing_host
