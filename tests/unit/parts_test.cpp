// Addresses of several items: the probe lists them and downloads nothing, each chosen item is a
// download of its own (its own id, command line, file and history entry), and one that fails
// leaves the others going.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/api.h"
#include "bridge/script_call.h"
#include "download/commands.h"
#include "download/registry.h"
#include "support/fake_ytdlp.h"
#include "support/temp_dir.h"
#include "text/path_utf8.h"

namespace tolvane {
namespace {

using download::DownloadKey;
using download::Registry;
using nlohmann::json;
using testing_support::Call;
using testing_support::FakeYtdlp;
using testing_support::NoDesktop;
using testing_support::RecordingChannel;
using testing_support::TempDir;
using Args = std::vector<std::string>;

const std::string address = "https://www.bilibili.com/video/BV1xx411c7mD";
const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));

std::string call_text(std::string_view fn, std::initializer_list<bridge::ScriptArg> args) {
  return bridge::write_call(fn, std::vector<bridge::ScriptArg>(args));
}

// The arguments between the program's name and the address that a part adds, wherever they are.
bool takes_item(const Args& argv, const std::string& n) {
  const auto at = std::find(argv.begin(), argv.end(), "--playlist-items");
  return at != argv.end() && at + 1 != argv.end() && *(at + 1) == n;
}

struct PartCommandCase {
  const char* name;
  long long part;
  bool audio;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const PartCommandCase& c, std::ostream* os) {
  *os << c.name;
}

class PartCommandTest : public testing::TestWithParam<PartCommandCase> {};

// A part takes its item alone and downloads it, and names its file with its number; the address
// as it is takes everything, lists an address of several flat, and keeps the plain name.
TEST_P(PartCommandTest, TakesTheItemAndNamesTheFileByIt) {
  const auto& c = GetParam();
  const DownloadChoices choices{"firefox", "", 720};
  const Args named = download::naming_download_command("yt-dlp", "OUT", address, c.audio, choices,
                                                       c.part, c.part == 0);
  const Args run = download::download_command("yt-dlp", "OUT", address, c.audio, choices, c.part);
  const std::string output = download::output_argument("/out", c.part);
  EXPECT_EQ(named.back(), address);
  EXPECT_EQ(run.back(), address);
  EXPECT_NE(std::find(run.begin(), run.end(), "firefox"), run.end());
  EXPECT_NE(std::find(named.begin(), named.end(), "firefox"), named.end());
  EXPECT_EQ(std::find(named.begin(), named.end(), "--flat-playlist") != named.end(), c.part == 0);
  if (c.part > 0) {
    EXPECT_TRUE(takes_item(named, std::to_string(c.part)));
    EXPECT_TRUE(takes_item(run, std::to_string(c.part)));
    EXPECT_EQ(output, "/out" + separator + "%(title)s P%(playlist_index)02d.%(ext)s");
  } else {
    EXPECT_EQ(std::find(named.begin(), named.end(), "--playlist-items"), named.end());
    EXPECT_EQ(std::find(run.begin(), run.end(), "--playlist-items"), run.end());
    EXPECT_EQ(output, "/out" + separator + "%(title)s.%(ext)s");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PartCommandTest,
                         testing::Values(PartCommandCase{"whole_address", 0, false},
                                         PartCommandCase{"third_as_video", 3, false},
                                         PartCommandCase{"two_hundredth_as_sound", 200, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PartRegistryTest, EachItemIsADownloadOfItsOwn) {
  Registry r;
  r.set_limit(8);
  const auto first = r.admit({address, false, "/out", 1});
  const auto second = r.admit({address, false, "/out", 2});
  const auto whole = r.admit({address, false, "/out", 0});
  EXPECT_EQ(first.kind, Registry::Admission::Kind::started);
  EXPECT_EQ(second.kind, Registry::Admission::Kind::started);
  EXPECT_EQ(whole.kind, Registry::Admission::Kind::started);
  EXPECT_NE(first.id, second.id);
  EXPECT_EQ(r.admit({address, false, "/out", 2}).kind, Registry::Admission::Kind::duplicate);
  EXPECT_EQ(r.admit({address, true, "/out", 2}).kind, Registry::Admission::Kind::started);
}

// A collection of n items as yt-dlp's flat listing prints it; the titles carry what a page
// would take for markup and the probe's own separator.
std::string listing(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) {
    out += std::to_string(i) + "|" + std::to_string(60 + i) + "|NA|第" + std::to_string(i) +
           "集 <b>|</b> 😀\n";
  }
  return out;
}

json runs_of(const std::string& probe_out, const json& download_steps, int exit = 0) {
  return {{"probe", {{"steps", {{{"out", probe_out}}}}, {"exit", 0}}},
          {"download", {{"steps", download_steps}, {"exit", exit}}}};
}

bool ended(const std::vector<Call>& calls, const std::string& end) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const Call& c) { return c.text.find(end) != std::string::npos; });
}

// As in the program, the Api a worker reports through is never destroyed (each page is kept): a
// worker still ending after its last report has it to end in.
struct PartsPage;
PartsPage& kept_page(const FakeYtdlp& fake);

struct PartsPage {
  explicit PartsPage(const FakeYtdlp& fake) : api(fake.settings(), desktop) {
    api.attach_page(channel);
    api.setMaxParallel(8);
  }
  std::vector<std::string> texts() const { return channel.texts(); }
  RecordingChannel channel;
  NoDesktop desktop;
  Api api;
};

PartsPage& kept_page(const FakeYtdlp& fake) {
  static auto* kept = new std::vector<std::unique_ptr<PartsPage>>;
  return *kept->emplace_back(std::make_unique<PartsPage>(fake));
}

TEST(PartsDownloadRequestTest, ALongCollectionIsListedQuicklyAndNothingIsDownloaded) {
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"out", listing(200)}}}}, {"exit", 0}}}});
  TempDir dir;
  PartsPage& page = kept_page(fake);
  const StartResult started = page.api.download("BV1xx411c7mD", false, dir.utf8());
  ASSERT_TRUE(started.ok);
  const std::string listed = call_text("setRowState", {"listed", "", started.id});
  ASSERT_TRUE(page.channel.wait_for([&](const auto& calls) { return ended(calls, listed); }));

  json expected = json::array();
  for (int i = 1; i <= 200; ++i) {
    expected.push_back({{"index", i},
                        {"title", "第" + std::to_string(i) + "集 <b>|</b> 😀"},
                        {"duration", std::to_string(60 + i)}});
  }
  const auto texts = page.texts();
  const std::string shown = call_text("showParts", {expected.dump(), started.id});
  EXPECT_NE(std::find(texts.begin(), texts.end(), shown), texts.end());
  // One run, the listing: without resolving every item's formats, and no download.
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), "--flat-playlist"), calls[0].end());
  EXPECT_EQ(std::find(calls[0].begin(), calls[0].end(), "--playlist-items"), calls[0].end());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// A list whose items yt-dlp resolves (formats and all) cannot be listed flat by the download's own
// run: it skips each item before its download, and the probe lists them. Nothing is downloaded.
TEST(PartsDownloadRequestTest, AListOfResolvedItemsIsListedByTheProbe) {
  json scenario = runs_of(listing(3), {});
  scenario["download"] = {
      {"names", false},
      {"steps",
       {{{"out", "[download] Downloading item 1 of 3\n"}},
        {{"out", "[info] c-1: Downloading 1 format(s): 0\n"}},
        {{"out", "[download] 第1集 does not pass filter (!format_id) | (!playlist_index), "
                 "skipping ..\n"}},
        {{"out", "[download] Downloading item 2 of 3\n"}},
        {{"out", "[download] 第2集 DOES NOT PASS FILTER (!format_id), skipping ..\n"}}}},
      {"exit", 0}};
  FakeYtdlp fake(scenario);
  TempDir dir;
  PartsPage& page = kept_page(fake);
  const StartResult started = page.api.download(address, false, dir.utf8());
  ASSERT_TRUE(started.ok);
  const std::string listed = call_text("setRowState", {"listed", "", started.id});
  ASSERT_TRUE(page.channel.wait_for([&](const auto& calls) { return ended(calls, listed); }));
  const auto texts = page.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.starts_with("showParts(") && t.find(R"("index":3)") != std::string::npos;
  }));
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), "!format_id"), calls[0].end());
  EXPECT_NE(std::find(calls[1].begin(), calls[1].end(), "--skip-download"), calls[1].end());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(PartsDownloadRequestTest, OneItemGoesStraightOn) {
  FakeYtdlp fake(runs_of("3|61|NA|第3集\n", {{{"create", "第3集.mp4"}, {"size", 10}}}));
  TempDir dir;
  PartsPage& page = kept_page(fake);
  const StartResult started = page.api.download(address + "?p=3", false, dir.utf8());
  ASSERT_TRUE(started.ok);
  const std::string finished = call_text("setRowState", {"finished", "", started.id});
  ASSERT_TRUE(page.channel.wait_for([&](const auto& calls) { return ended(calls, finished); }));
  // The listing found one item: it is downloaded by a second run, which downloads everything.
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(std::find(calls[0].begin(), calls[0].end(), "--flat-playlist"), calls[0].end());
  EXPECT_EQ(std::find(calls[1].begin(), calls[1].end(), "--flat-playlist"), calls[1].end());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / text::path_from_utf8("第3集.mp4")));
}

TEST(PartsDownloadRequestTest, EachChosenPartIsItsOwnDownloadAndOneFailingStopsNoOther) {
  const auto part_run = [](const std::string& name) {
    return json{{"steps",
                 {{{"out", "[download] Destination: {dir}/" + name + "\n"}},
                  {{"out", "[download] 100.0% of 1.00KiB at 1.00KiB/s ETA 00:00\n"}},
                  {{"create", name}, {"size", 1024}}}},
                {"exit", 0}};
  };
  json scenario = json::object();
  scenario["by_part"]["1"] = {{"probe", {{"steps", {{{"out", "1|61|NA|一\n"}}}}, {"exit", 0}}},
                              {"download", part_run("一 P01.mp4")}};
  scenario["by_part"]["2"] = {
      {"probe", {{"steps", {{{"out", "2|62|NA|二\n"}}}}, {"exit", 0}}},
      {"download",
       {{"steps", {{{"err", "ERROR: [BiliBili] BV1xx411c7mD: 该视频不存在\n"}}}}, {"exit", 1}}}};
  scenario["by_part"]["3"] = {{"probe", {{"steps", {{{"out", "3|63|NA|三\n"}}}}, {"exit", 0}}},
                              {"download", part_run("三 P03.mp4")}};
  FakeYtdlp fake(scenario);
  TempDir dir;
  PartsPage& page = kept_page(fake);
  std::vector<long long> ids;
  for (long long part : {1, 2, 3}) {
    const StartResult r = page.api.downloadPart("BV1xx411c7mD", false, dir.utf8(), part);
    ASSERT_TRUE(r.ok) << r.msg;
    ids.push_back(r.id);
  }
  EXPECT_EQ(page.api.downloadPart("BV1xx411c7mD", false, dir.utf8(), 0).ok, false);
  const std::vector<std::string> ends{call_text("setRowState", {"finished", "", ids[0]}),
                                      call_text("setRowState", {"failed", "", ids[1]}),
                                      call_text("setRowState", {"finished", "", ids[2]})};
  ASSERT_TRUE(page.channel.wait_for([&](const auto& calls) {
    return std::all_of(ends.begin(), ends.end(), [&](const auto& e) { return ended(calls, e); });
  }));
  const auto texts = page.texts();
  for (const auto& [id, name] :
       {std::pair{ids[0], "一 P01.mp4"}, std::pair{ids[2], "三 P03.mp4"}}) {
    const std::string path = dir.utf8() + separator + name;
    const std::string item =
        testing_support::add_item({name, "0.0 MB", "{time}", dir.utf8(), path}, id);
    EXPECT_NE(std::find(texts.begin(), texts.end(), item), texts.end()) << item;
  }
  // Each item's one run takes it alone, and its file is named by its number.
  const auto calls = fake.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const std::string n : {"1", "2", "3"}) {
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [&](const Args& argv) { return takes_item(argv, n); }),
              1)
        << n;
  }
  for (const Args& argv : calls) {
    if (std::find(argv.begin(), argv.end(), "--skip-download") == argv.end()) {
      const auto o = std::find(argv.begin(), argv.end(), "-o");
      ASSERT_NE(o, argv.end());
      EXPECT_EQ(*(o + 1), dir.utf8() + separator + "%(title)s P%(playlist_index)02d.%(ext)s");
    }
  }
}

} // namespace
} // namespace tolvane
