// The preferences file and what it asks of every download: the exact argument vectors for each
// cookie source and quality, the file's damaged forms, and the checks on what the page saves.
#include "preferences/preferences.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "download/commands.h"
#include "support/fake_ytdlp.h"
#include "text/path_utf8.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using preferences::Json;
using testing_support::TempDir;
using Args = std::vector<std::string>;

// Both command-line suites pass this address and expect it as the last argument, after the options
// and any cookie arguments.
const std::string address = "https://www.bilibili.com/video/BV1xx411c7mD";
// Absolute paths on this system (a cookies.txt is kept only by its absolute path).
const std::string cookies_file = text::utf8_from_path(fs::temp_directory_path() / "c.txt");
// The spaces, semicolon and tilde would split or expand in a shell. The cookies_file case expects
// the whole name back as one argument, so any quoting or splitting while the command is built
// fails the comparison.
const std::string odd_cookies_file =
    text::utf8_from_path(fs::temp_directory_path() / "my cookies; rm -rf ~.txt");
// yt-dlp tries the alternatives between slashes from left to right and takes the first that
// matches: avc1 video with m4a sound, then mp4 video with m4a sound, then whatever video and sound
// are best, then a single file holding both. Reordering them changes what is downloaded even when
// each part stays the same.
const std::string best = "bv*[vcodec^=avc1]+ba[ext=m4a]/bv*[ext=mp4]+ba[ext=m4a]/bv*+ba/b";

// One set of stored preferences with the arguments it must lead to. Cookies and format are kept
// apart because the probe and the sound download take the cookies but carry no format string.
struct ChoiceCase {
  const char* name;
  Json preferences;
  Args cookies;       // what both command lines carry before the address
  std::string format; // the video format string
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter;
// without it the struct would be printed as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class ChoicesTest : public testing::TestWithParam<ChoiceCase> {};

// What the download of an address as it is adds to name its item or list the address's items.
const Args listing_arguments{
    "--flat-playlist",
    "--match-filter",
    "!playlist_index",
    "--match-filter",
    "!format_id",
    "--no-quiet",
    "--no-simulate",
    "--print",
    "video:tolvane-item|%(playlist_index|)s|%(duration)s|%(resolution)s|%(title)j",
    "--print",
    "video:tolvane-address|%(webpage_url)s",
    "--print",
    "video:tolvane-format|%(height)s|%(vcodec)s|%(dynamic_range)s",
    "--print",
    "after_move:tolvane-moved|%(filepath)j"};

// Each case turns its preferences into choices once, then compares four complete argument vectors
// built from them: probe, item-naming download, video and sound. Whole vectors are compared, so an
// extra, missing or reordered argument fails too.
TEST_P(ChoicesTest, ProbeAndDownloadCarryTheChoices) {
  const ChoiceCase& c = GetParam();
  // The preferences go in as the case gives them, without being merged over the defaults first, so
  // this call has to cope with missing keys; the defaults case passes an empty object.
  const DownloadChoices choices = preferences::download_choices(c.preferences);
  // The expected probe has no -f even in the cases with a quality, so a chosen height must leave
  // it unchanged.
  Args probe{"yt-dlp", "--skip-download", "--flat-playlist", "--print",
             "%(playlist_index|)s|%(duration)s|%(resolution)s|%(title)j"};
  probe.insert(probe.end(), c.cookies.begin(), c.cookies.end());
  probe.push_back(address);
  EXPECT_EQ(download::probe_command("yt-dlp", address, choices), probe);
  // The download that names its item carries them as the download does, after what it adds.
  Args named = download::download_command("yt-dlp", "OUT", address, false, choices);
  // The insertion point is counted back from the end: one place for the address and one for each
  // cookie argument. With firefox there are two cookie arguments, so the list goes in at end() -
  // 3, between OUT and --cookies-from-browser. Without cookies it goes in at end() - 1, just
  // before the address.
  named.insert(named.end() - 1 - static_cast<std::ptrdiff_t>(c.cookies.size()),
               listing_arguments.begin(), listing_arguments.end());
  EXPECT_EQ(download::naming_download_command("yt-dlp", "OUT", address, false, choices, 0, true),
            named);

  Args video{"yt-dlp",
             "-f",
             c.format,
             "--merge-output-format",
             "mp4",
             "--no-mtime",
             "--windows-filenames",
             "--newline",
             "--progress",
             "-o",
             "OUT"};
  video.insert(video.end(), c.cookies.begin(), c.cookies.end());
  video.push_back(address);
  EXPECT_EQ(download::download_command("yt-dlp", "OUT", address, false, choices), video);

  // Sound only takes the cookies and ignores the quality.
  Args audio{"yt-dlp", "-x",        "--audio-format", "mp3", "--audio-quality",
             "0",      "--newline", "--progress",     "-o",  "OUT"};
  // For 360p_with_chrome this adds the two chrome arguments while the height of 360 appears
  // nowhere in the vector.
  audio.insert(audio.end(), c.cookies.begin(), c.cookies.end());
  audio.push_back(address);
  EXPECT_EQ(download::download_command("yt-dlp", "OUT", address, true, choices), audio);
}

// The cookie cases fix which key decides: a kept cookiesFile is ignored while cookies names a
// browser, and choosing file without a path gives no cookie arguments at all. The names become
// part of the test names, so they must be unique and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoicesTest,
    testing::Values(
        ChoiceCase{"defaults", Json::object(), {}, best},
        ChoiceCase{
            "firefox", {{"cookies", "firefox"}}, {"--cookies-from-browser", "firefox"}, best},
        ChoiceCase{"brave_with_a_file_kept",
                   {{"cookies", "brave"}, {"cookiesFile", cookies_file}},
                   {"--cookies-from-browser", "brave"},
                   best},
        ChoiceCase{"cookies_file",
                   {{"cookies", "file"}, {"cookiesFile", odd_cookies_file}},
                   {"--cookies", odd_cookies_file},
                   best},
        ChoiceCase{"file_chosen_but_none_given", {{"cookies", "file"}}, {}, best},
        ChoiceCase{"1080p",
                   {{"quality", "1080"}},
                   {},
                   "bv*[vcodec^=avc1][height<=1080]+ba[ext=m4a]/bv*[ext=mp4][height<=1080]+ba[ext="
                   "m4a]/bv*[height<=1080]+ba/b[height<=1080]"},
        ChoiceCase{"360p_with_chrome",
                   {{"quality", "360"}, {"cookies", "chrome"}},
                   {"--cookies-from-browser", "chrome"},
                   "bv*[vcodec^=avc1][height<=360]+ba[ext=m4a]/bv*[ext=mp4][height<=360]+ba[ext="
                   "m4a]/bv*[height<=360]+ba/b[height<=360]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The codec and HDR choices with a quality: the exact format arguments of the video download,
// which sit where the default's -f does.
struct CodecCase {
  const char* name;
  Json preferences;
  Args format; // -f and its string, then -S and its sort when there is one
};

void PrintTo(const CodecCase& c, std::ostream* os) {
  *os << c.name;
}

class CodecTest : public testing::TestWithParam<CodecCase> {};

// No case here sets cookies, so the address directly follows OUT. The sound command is the same
// fixed vector for every case, which shows that codec, HDR and quality all leave it alone.
TEST_P(CodecTest, TheVideoDownloadCarriesTheFormatAndItsSort) {
  const CodecCase& c = GetParam();
  const DownloadChoices choices = preferences::download_choices(c.preferences);
  Args video{"yt-dlp"};
  // The format arguments go straight after the program name. Their number varies: two for -f
  // alone, four when a -S sort follows.
  video.insert(video.end(), c.format.begin(), c.format.end());
  video.insert(video.end(), {"--merge-output-format", "mp4", "--no-mtime", "--windows-filenames",
                             "--newline", "--progress", "-o", "OUT", address});
  EXPECT_EQ(download::download_command("yt-dlp", "OUT", address, false, choices), video);
  // Sound only has no video to choose.
  const Args audio{"yt-dlp", "-x",        "--audio-format", "mp3", "--audio-quality",
                   "0",      "--newline", "--progress",     "-o",  "OUT",
                   address};
  EXPECT_EQ(download::download_command("yt-dlp", "OUT", address, true, choices), audio);
}

// This is the default string without its leading avc1 alternative. As the first match wins,
// keeping that alternative would settle on avc1 before a sort could favour another codec.
const std::string any_codec = "bv*[ext=mp4]+ba[ext=m4a]/bv*+ba/b";
// The height limit sits on each video part and on the single-file fallback, but not on the ba
// sound parts, which have no height to compare.
const std::string any_codec_4k =
    "bv*[ext=mp4][height<=2160]+ba[ext=m4a]/bv*[height<=2160]+ba/b[height<=2160]";
const std::string any_codec_8k =
    "bv*[ext=mp4][height<=4320]+ba[ext=m4a]/bv*[height<=4320]+ba/b[height<=4320]";
const std::string any_codec_720 =
    "bv*[ext=mp4][height<=720]+ba[ext=m4a]/bv*[height<=720]+ba/b[height<=720]";

// Sort fields count from left to right, so hdr:dv comes before resolution and resolution before
// codec. Asking for HDR with the compatible codec drops the avc1 filter and leaves avc as a late
// sort preference. The automatic codec adds no sort field of its own, so without HDR there is no
// -S at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodecTest,
    testing::Values(
        CodecCase{"compatible_by_default", Json::object(), {"-f", best}},
        CodecCase{"compatible_named", {{"codec", "avc"}}, {"-f", best}},
        CodecCase{"compatible_4k",
                  {{"codec", "avc"}, {"quality", "2160"}},
                  {"-f", "bv*[vcodec^=avc1][height<=2160]+ba[ext=m4a]/bv*[ext=mp4][height<=2160]+"
                         "ba[ext=m4a]/bv*[height<=2160]+ba/b[height<=2160]"}},
        CodecCase{"compatible_with_hdr",
                  {{"hdr", true}},
                  {"-f", any_codec, "-S", "hdr:dv,res,vcodec:avc"}},
        CodecCase{"small", {{"codec", "small"}}, {"-f", any_codec, "-S", "res,+vcodec:hevc"}},
        CodecCase{"small_720",
                  {{"codec", "small"}, {"quality", "720"}},
                  {"-f", any_codec_720, "-S", "res,+vcodec:hevc"}},
        CodecCase{"small_8k_with_hdr",
                  {{"codec", "small"}, {"quality", "4320"}, {"hdr", true}},
                  {"-f", any_codec_8k, "-S", "hdr:dv,res,+vcodec:hevc"}},
        CodecCase{"automatic", {{"codec", "auto"}}, {"-f", any_codec}},
        CodecCase{"automatic_4k", {{"codec", "auto"}, {"quality", "2160"}}, {"-f", any_codec_4k}},
        CodecCase{"automatic_4k_with_hdr",
                  {{"codec", "auto"}, {"quality", "2160"}, {"hdr", true}},
                  {"-f", any_codec_4k, "-S", "hdr:dv"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodecPreferenceTest, OnlyTheKnownCodecsAndABooleanHdrAreKept) {
  EXPECT_EQ(preferences::defaults()["codec"], "avc");
  EXPECT_EQ(preferences::defaults()["hdr"], false);
  for (const Json& codec : {Json("avc"), Json("small"), Json("auto")}) {
    EXPECT_EQ(preferences::merged(preferences::defaults(), {{"codec", codec}})["codec"], codec);
  }
  // The word hevc appears in the sort arguments but is not a stored choice; the stored name is
  // small. An empty string, a number and null are refused as well rather than replaced by the
  // default.
  for (const Json& codec : {Json("hevc"), Json(""), Json(1), Json(nullptr)}) {
    EXPECT_THROW(preferences::merged(preferences::defaults(), {{"codec", codec}}),
                 std::invalid_argument)
        << codec;
  }
  // The text "true" is not converted: hdr must be a JSON boolean.
  EXPECT_THROW(preferences::merged(preferences::defaults(), {{"hdr", "true"}}),
               std::invalid_argument);
  // Qualities are stored as strings; the number 1080 is refused in the merge test below.
  for (const Json& quality : {Json("2160"), Json("4320")}) {
    EXPECT_EQ(preferences::merged(preferences::defaults(), {{"quality", quality}})["quality"],
              quality);
  }
}

// Because yt-dlp falls through to later alternatives, a single one without the limit could let a
// taller video in. The format is therefore split at its slashes and each piece is checked by
// itself.
TEST(VideoFormatTest, EveryQualityLimitsEveryAlternative) {
  for (int height : {4320, 2160, 1080, 720, 480, 360}) {
    const std::string format = download::video_format(height);
    const std::string limit = "[height<=" + std::to_string(height) + "]";
    std::size_t alternatives = 0;
    for (std::size_t start = 0; start != std::string::npos;) {
      const std::size_t end = format.find('/', start);
      // For the last piece end is npos, so the length is a huge number that substr cuts down to
      // what remains of the string.
      const std::string alternative = format.substr(start, end - start);
      EXPECT_NE(alternative.find(limit), std::string::npos) << alternative;
      ++alternatives;
      // Steps over the slash, or passes npos on to end the loop.
      start = end == std::string::npos ? end : end + 1;
    }
    // The count shows that the loop saw the whole chain; a format that lost a fallback would
    // otherwise still pass.
    EXPECT_EQ(alternatives, 4u) << format;
  }
}

// One state of the preferences file, used by both tests below: load_file and open_file must give
// the same values for it, while moved_aside matters just to open_file.
struct FileCase {
  const char* name;
  std::function<void(const fs::path&)> make; // leaves the file (or something else) at the path
  Json expected;
  bool moved_aside = false; // the file does not read whole as an object
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class PreferencesFileTest : public testing::TestWithParam<FileCase> {};

// Binary mode keeps the bytes exactly as given, including invalid UTF-8. The temporary stream
// closes at the end of the statement, so the file is complete before it is loaded.
void write(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// Expected values start from the current defaults, so a case names just the keys that differ and
// keeps working when a new preference is added.
Json with(std::initializer_list<std::pair<const char*, Json>> changes) {
  Json out = preferences::defaults();
  for (const auto& [key, value] : changes) {
    out[key] = value;
  }
  return out;
}

TEST_P(PreferencesFileTest, LoadsWhatIsValidAndTheDefaultsForTheRest) {
  TempDir dir;
  const fs::path path = dir.path() / "preferences.json";
  GetParam().make(path);
  EXPECT_EQ(preferences::load_file(path.string()), GetParam().expected);
  // The next save replaces whatever was there.
  if (!fs::is_directory(path)) {
    // A folder at the path is left out of this step. For the others, comparing the whole object
    // shows that nothing from the earlier content survives the save.
    preferences::save_file(path.string(), with({{"quality", "720"}}));
    EXPECT_EQ(preferences::load_file(path.string()), with({{"quality", "720"}}));
  }
}

TEST_P(PreferencesFileTest, OpenMovesADamagedFileAsideInsteadOfReplacingIt) {
  TempDir dir;
  const fs::path path = dir.path() / "preferences.json";
  GetParam().make(path);
  // Taken before opening, since opening may move the file. It lets the missing case check that
  // opening does not create one.
  const bool existed = fs::exists(path);
  const preferences::Opened opened = preferences::open_file(path.string());
  EXPECT_EQ(opened.values, GetParam().expected);
  EXPECT_EQ(opened.moved_to.empty(), !GetParam().moved_aside);
  EXPECT_EQ(opened.unmovable, "");
  if (GetParam().moved_aside) {
    // Only the start of the new name is fixed; what follows the prefix is free to change.
    EXPECT_TRUE(opened.moved_to.starts_with(path.string() + ".damaged-")) << opened.moved_to;
    EXPECT_TRUE(fs::exists(fs::path(opened.moved_to)));
    EXPECT_FALSE(fs::exists(path));
  } else {
    EXPECT_EQ(fs::exists(path), existed);
  }
}

// Moving aside depends on whether the content reads as a JSON object, not on whether its values
// are acceptable. A list is valid JSON yet is moved, as is a folder at the path, while an object
// full of bad values stays in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesFileTest,
    testing::Values(
        FileCase{"missing", [](const fs::path&) {}, preferences::defaults()},
        FileCase{"empty", [](const fs::path& p) { write(p, ""); }, preferences::defaults(), true},
        FileCase{"cut_short", [](const fs::path& p) { write(p, R"({"mode": "aud)"); },
                 preferences::defaults(), true},
        FileCase{"not_utf8", [](const fs::path& p) { write(p, "{\"folder\": \"caf\xE9\"}"); },
                 preferences::defaults(), true},
        FileCase{"a_list", [](const fs::path& p) { write(p, "[1, 2]"); }, preferences::defaults(),
                 true},
        FileCase{"a_folder", [](const fs::path& p) { fs::create_directory(p); },
                 preferences::defaults(), true},
        FileCase{"all_kept",
                 [](const fs::path& p) {
                   // The value 8 is the largest maxParallel accepted, as 9 is refused in the merge
                   // test. startPace is left out, so its expected value comes from the defaults.
                   write(p, Json{{"folder", "/srv/视频"},
                                 {"mode", "audio"},
                                 {"cookies", "file"},
                                 {"cookiesFile", cookies_file},
                                 {"quality", "480"},
                                 {"maxParallel", 8},
                                 {"subtitles", "embed"},
                                 {"danmaku", "xml"},
                                 {"cover", "jpg"},
                                 {"codec", "small"},
                                 {"hdr", true}}
                                .dump());
                 },
                 with({{"folder", "/srv/视频"},
                       {"mode", "audio"},
                       {"cookies", "file"},
                       {"cookiesFile", cookies_file},
                       {"quality", "480"},
                       {"maxParallel", 8},
                       {"subtitles", "embed"},
                       {"danmaku", "xml"},
                       {"cover", "jpg"},
                       {"codec", "small"},
                       {"hdr", true}})},
        FileCase{"bad_values_and_unknown_keys",
                 [](const fs::path& p) {
                   // Each bad value falls back to its own default without costing the valid mode
                   // beside it, and the unknown key is dropped. The same kind of value passed to
                   // merged throws instead.
                   write(p, R"({"folder": 7, "mode": "audio", "cookies": "safari",
                                "cookiesFile": "relative.txt", "quality": 720, "secret": "x",
                                "maxParallel": 0, "codec": "hevc", "hdr": 1})");
                 },
                 with({{"mode", "audio"}})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreferencesMergeTest, KeepsKnownKeysDropsUnknownAndRefusesBadValues) {
  // Starting from a quality set explicitly shows that a merge builds on the current values and
  // does not reset untouched keys.
  const Json current = with({{"quality", "720"}});
  EXPECT_EQ(preferences::merged(current, {{"mode", "audio"}, {"unknown", 1}}),
            with({{"quality", "720"}, {"mode", "audio"}}));
  // The numbers sit just outside the ranges: 0 and 9 for maxParallel, -1 and 61 for startPace.
  // Numeric strings and fractions are refused rather than converted or rounded, and a change that
  // is not an object is refused as a whole.
  for (const Json& bad :
       {Json{{"mode", "flac"}}, Json{{"quality", 1080}}, Json{{"cookies", "opera"}},
        Json{{"maxParallel", 0}}, Json{{"maxParallel", 9}}, Json{{"maxParallel", "3"}},
        Json{{"maxParallel", 2.5}}, Json{{"cookiesFile", "c.txt"}}, Json{{"folder", nullptr}},
        Json{{"startPace", -1}}, Json{{"startPace", 61}}, Json{{"startPace", "3"}},
        Json{{"startPace", 1.5}}, Json::array()}) {
    EXPECT_THROW(preferences::merged(current, bad), std::invalid_argument) << bad.dump();
  }
}

// The pace between a list's items: a few seconds unless chosen, and what was chosen reaches the
// download's choices.
TEST(PreferencesStartPaceTest, DefaultsToThreeSecondsAndReachesTheChoices) {
  EXPECT_EQ(preferences::defaults()["startPace"], 3);
  // Both ends of the range, 0 and 60, pass through unchanged, so 0 must not be mistaken for an
  // unset value. 61 becomes 3, not the nearest limit of 60.
  const std::pair<Json, int> cases[] = {
      {Json::object(), 3},
      {{{"startPace", 0}}, 0},
      {{{"startPace", 60}}, 60},
      {{{"startPace", 61}}, 3}, // a stored value out of range gives the default
  };
  for (const auto& [stored, seconds] : cases) {
    EXPECT_EQ(preferences::download_choices(stored).start_pace_seconds, seconds) << stored.dump();
  }
}

} // namespace
} // namespace tolvane
