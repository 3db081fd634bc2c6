// Every kind of id and address a user pastes, in the real page with a scripted yt-dlp: yt-dlp is
// asked for the address its Bilibili extractors take, a list kind opens the part picker with its
// count and 全选, and a single kind is downloaded at once.
#include <fstream>

#include <gmock/gmock.h>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;
using testing_support::FakeYtdlp;

struct KindCase {
  std::string pasted;
  std::string address; // what yt-dlp is given
  bool list;
};

// The site's host as the fake's settings name it.
const std::string site = "https://www.bilibili.com";
const KindCase kind_cases[] = {
    {"ep123456", site + "/bangumi/play/ep123456", false},
    {"SS12345", site + "/bangumi/play/ss12345", true},
    {"md28229233", site + "/bangumi/media/md28229233", true},
    {"au1003142", site + "/audio/au1003142", false},
    {"https://space.bilibili.com/313580179", "https://space.bilibili.com/313580179", true},
    {"https://space.bilibili.com/313580179/upload/video",
     "https://space.bilibili.com/313580179/upload/video", true},
    {"https://space.bilibili.com/84912/favlist?fid=1103407912&ftype=create",
     "https://space.bilibili.com/84912/favlist?fid=1103407912&ftype=create", true},
    {"https://www.bilibili.com/watchlater/#/list", "https://www.bilibili.com/watchlater/#/list",
     true},
    {"https://space.bilibili.com/1958703906/channel/seriesdetail?sid=547718",
     "https://space.bilibili.com/1958703906/channel/seriesdetail?sid=547718", true},
    {"https://space.bilibili.com/2142762/lists/3662502?type=season",
     "https://space.bilibili.com/2142762/lists/3662502?type=season", true},
    {" https://b23.tv/AbC12x ", "https://b23.tv/AbC12x", true},
};

// A list kind's probe lists three items flat; a single kind's names one item, and its download
// writes the file.
json runs(const KindCase& c, int n) {
  const std::string title = "第" + std::to_string(n) + "个";
  if (c.list) {
    return {{"probe", {{"steps", {{{"listing", {title + "甲", title + "乙", title + "丙"}}}}}}}};
  }
  return {{"probe", {{"steps", {{{"out", "|61|NA|" + json(title).dump() + "\n"}}}}}},
          {"download",
           {{"fields", {{"title", title}, {"ext", "mp4"}}},
            {"steps",
             {{{"out", "[download] Destination: {dir}/{file}\n"}},
              {{"create", "{file}"}, {"size", 1048576}},
              {{"out", "[download] 100% of 1.00MiB in 00:00:01\n"}}}}}}};
}

class KindsTest : public HostTest {
protected:
  void paste_and_start(const std::string& pasted) {
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('#url').value = " + json(pasted).dump() +
                                ";document.querySelector('#outdir').value = " +
                                json((dir_ / "out").string()).dump() +
                                "; document.querySelector('#start').click(); return 1;")
            .ok);
  }
  std::string text_of(const std::string& selector) {
    return json::parse(page_json("document.querySelector('" + selector + "').textContent"))
        .get<std::string>();
  }
};

TEST_F(KindsTest, EachKindReachesYtdlpAsItsExtractorTakesItAndListsWhenItIsAList) {
  json by_address = json::object();
  int n = 0;
  for (const auto& c : kind_cases) {
    // The address's distinctive tail names its runs (the fake matches on a part of the address).
    by_address[c.address.substr(c.address.find_last_of("/=") + 1)] = runs(c, ++n);
  }
  FakeYtdlp fake(json{{"by_address", by_address}});
  open_window(fake.settings());
  int files = 0;
  for (const auto& c : kind_cases) {
    SCOPED_TRACE(c.pasted);
    const std::size_t calls_before = fake.calls().size();
    paste_and_start(c.pasted);
    if (c.list) {
      ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
      EXPECT_EQ(text_of("#parts-count"), "已选 3 / 3");
      EXPECT_EQ(page_json("document.querySelectorAll('#parts-list input').length"), "3");
      EXPECT_EQ(text_of("#parts-all"), "全选");
      ASSERT_TRUE(
          run_in_page(view(), "document.querySelector('#parts-cancel').click(); return 1;").ok);
      ASSERT_TRUE(wait_for_page("document.querySelector('#parts').hidden"));
    } else {
      ++files;
      ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === " +
                                std::to_string(files)));
    }
    const auto calls = fake.calls();
    ASSERT_GT(calls.size(), calls_before);
    // One run took the address (it lists a list, downloads a single item), and nothing else did.
    for (std::size_t i = calls_before; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].back(), c.address);
    }
    EXPECT_EQ(calls.size() - calls_before, 1u);
  }
}

// The pace between a list's items, chosen in the picker: the next item waits its turn, says so,
// and can be cancelled while it waits; the choice is kept.
TEST_F(KindsTest, AListsNextItemWaitsThePaceChosenAndCanBeCancelledMeanwhile) {
  json item1 = runs({"", "", false}, 1);
  item1["probe"]["steps"][0]["out"] = "1|61|NA|" + json("第1个").dump() + "\n";
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"listing", {"第1个", "第2个"}}}}}}},
                      {"by_part", {{"1", item1}}}});
  open_window(fake.settings());
  paste_and_start("ss12345");
  ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
  EXPECT_EQ(page_json("document.querySelector('#pace').value"), "\"3\"");
  ASSERT_TRUE(run_in_page(view(), "const s = document.querySelector('#pace'); s.value = '30';"
                                  "s.dispatchEvent(new Event('change', {bubbles: true}));"
                                  "document.querySelector('#parts-start').click(); return 1;")
                  .ok);
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  const std::string waiting = "Array.from(document.querySelectorAll('#rows .row'))"
                              ".find(r => r.querySelector('.phase').textContent === '⏳ 稍候开始…')";
  ASSERT_TRUE(wait_for_page(waiting + " !== undefined"));
  EXPECT_THAT(json::parse(page_json(waiting + ".textContent")).get<std::string>(),
              testing::HasSubstr("间隔 30 秒"));
  ASSERT_TRUE(run_in_page(view(), waiting +
                                      ".querySelector('button[data-action=\"cancel\"]').click();"
                                      "return 1;")
                  .ok);
  ASSERT_TRUE(wait_for_page("document.querySelector('#rows .row[data-state=\"cancelled\"]') "
                            "!== null"));
  // The listing's run and the first item's ran; the second item's never did.
  const auto calls = fake.calls();
  EXPECT_EQ(calls.size(), 2u);
  for (const auto& argv : calls) {
    EXPECT_THAT(argv, testing::Not(testing::Contains("2")));
  }
  EXPECT_EQ(json::parse(std::ifstream(fake.settings().preferences_file))["startPace"], 30);
}

} // namespace
} // namespace tolvane::testing_host
