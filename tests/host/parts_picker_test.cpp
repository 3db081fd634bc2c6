// An address of several items in the real page, driven through its own controls with a scripted
// yt-dlp: the picker lists them, 全选 / 全不选 and the boxes choose, each chosen item becomes a row
// and a history entry of its own, one that fails stops no other, and the picker can be closed and
// opened again from its row; the folder chooser, opened meanwhile, leaves it working.
#include <fstream>

#include <gmock/gmock.h>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;
using testing_support::FakeYtdlp;

const std::string odd_title = "<b>乙</b> | 😀";

json listing_probe() {
  const std::string out = "1|61|NA|" + json("甲").dump() + "\n2|3725|NA|" + json(odd_title).dump() +
                          "\n3|NA|NA|" + json("丙").dump() + "\n4|5|NA|" + json("丁").dump() + "\n";
  return {{"steps", {{{"out", out}}}}, {"exit", 0}};
}

// An item's run; its file is named as the program's "-o" asks (the fake fills in the fields).
json part(int n, const std::string& title, bool fails = false) {
  json download =
      fails ? json{{"steps", {{{"err", "ERROR: [BiliBili] 1: HTTP Error 404\n"}}}}, {"exit", 1}}
            : json{{"fields", {{"title", title}, {"playlist_index", n}, {"ext", "mp4"}}},
                   {"steps",
                    {{{"out", "[download] Destination: {dir}/{file}\n"}},
                     {{"create", "{file}"}, {"size", 1048576}},
                     {{"out", "[download] 100% of 1.00MiB in 00:00:01\n"}}}},
                   {"exit", 0}};
  return {{"probe",
           {{"steps", {{{"out", std::to_string(n) + "|60|NA|" + json(title).dump() + "\n"}}}},
            {"exit", 0}}},
          {"download", download}};
}

class PartsPickerTest : public HostTest {
protected:
  std::string out() const { return (dir_ / "out").string(); }

  void start(const std::string& address) {
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('#url').value = " + json(address).dump() +
                                ";document.querySelector('#outdir').value = " + json(out()).dump() +
                                "; document.querySelector('#start').click(); return 1;")
            .ok);
  }
  void click(const std::string& selector) {
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('" + selector + "').click(); return 1;").ok);
  }
  std::string text_of(const std::string& selector) {
    return json::parse(page_json("document.querySelector('" + selector + "').textContent"))
        .get<std::string>();
  }
  std::string picker_rows() {
    return json::parse(page_json("Array.from(document.querySelectorAll('#parts-list label'))"
                                 ".map(l => l.textContent).join('\\n')"))
        .get<std::string>();
  }
};

TEST_F(PartsPickerTest, ChosenItemsAreDownloadsOfTheirOwnAndAFailureStopsNoOther) {
  FakeYtdlp fake(json{{"probe", listing_probe()},
                      {"by_part",
                       {{"1", part(1, "甲")},
                        {"2", part(2, "乙", true)},
                        {"3", part(3, "丙")},
                        {"4", part(4, "丁")}}}});
  open_window(fake.settings());
  start("BV1aa1aa1aa1");
  ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
  // Every item with its number, its title as text and its length where known; all chosen.
  EXPECT_EQ(picker_rows(), "P01甲1:01\nP02" + odd_title + "1:02:05\nP03丙\nP04丁0:05");
  EXPECT_EQ(page_json("document.querySelectorAll('#parts-list b').length"), "0");
  EXPECT_EQ(text_of("#parts-count"), "已选 4 / 4");
  EXPECT_EQ(page_json("document.activeElement.dataset.index"), "\"1\"");
  EXPECT_EQ(page_json("document.activeElement.getAttribute('aria-label')"),
            "\"P01 甲，时长 1:01\"");
  EXPECT_EQ(page_json("document.querySelector('#rows .row').dataset.state"), "\"listed\"");

  click("#parts-none");
  EXPECT_EQ(text_of("#parts-count"), "已选 0 / 4");
  EXPECT_EQ(page_json("document.querySelector('#parts-start').disabled"), "true");
  click("#parts-all");
  EXPECT_EQ(text_of("#parts-count"), "已选 4 / 4");
  click("#parts-list input[data-index=\"4\"]");
  EXPECT_EQ(text_of("#parts-count"), "已选 3 / 4");
  EXPECT_EQ(text_of("#parts-start"), "下载所选（3）");
  click("#parts-start");

  // Three rows of their own; the picker is gone, the listing's row stays with 选择分P and says
  // how many of its parts were asked for.
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 2"));
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#rows .row').length === 4 && "
                            "document.querySelector('#rows .row[data-state=\"error\"]') !== null"));
  EXPECT_EQ(page_json("document.querySelector('#parts').hidden"), "true");
  const std::string listed = "#rows .row[data-state=\"listed\"]";
  EXPECT_EQ(text_of(listed + " .detail"), "已加入下载 3 / 4 个分P");
  EXPECT_EQ(text_of(listed + " button[data-action=\"choose\"]"), "选择分P");
  EXPECT_EQ(page_json("Array.from(document.querySelectorAll('#history .item .file'))"
                      ".map(n => n.textContent).sort().join(',')"),
            "\"丙 P03.mp4,甲 P01.mp4\"");
  EXPECT_EQ(page_json("document.querySelector('#rows .row[data-state=\"error\"] .phase')"
                      ".textContent"),
            "\"❌ 下载失败\"");
  // The fourth item was never asked for.
  for (const auto& argv : fake.calls()) {
    EXPECT_THAT(argv, testing::Not(testing::Contains("4")));
  }

  // Opened again: the parts asked for are marked and left out; the one skipped can be added.
  click(listed + " button[data-action=\"choose\"]");
  ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
  EXPECT_EQ(page_json("Array.from(document.querySelectorAll('#parts-list input:checked'))"
                      ".map(b => b.dataset.index).join(',')"),
            "\"4\"");
  EXPECT_EQ(page_json("document.querySelectorAll('#parts-list .p-asked').length"), "3");
  EXPECT_EQ(page_json("document.querySelector('#parts-list input[data-index=\"1\"]')"
                      ".getAttribute('aria-label')"),
            "\"P01 甲，时长 1:01，已加入下载\"");
  click("#parts-start");
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 3"));
  EXPECT_EQ(text_of(listed + " .detail"), "已加入下载 4 / 4 个分P");
}

TEST_F(PartsPickerTest, AListingAloneIsNotCalledFinishedOrStarted) {
  FakeYtdlp fake(json{{"probe", listing_probe()}});
  open_window(fake.settings());
  start("BV1aa1aa1aa1");
  ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
  ASSERT_TRUE(wait_for_page("document.querySelector('#rows .row').dataset.state === 'listed'"));
  EXPECT_EQ(text_of("#status-text"), "待选择分P");
  EXPECT_EQ(text_of("#hint").find("已开始下载"), std::string::npos) << text_of("#hint");
  EXPECT_NE(text_of("#hint").find("下载所选"), std::string::npos) << text_of("#hint");
}

// A copied address often comes percent-encoded: the picker names where its items come from as
// the user reads the address.
TEST_F(PartsPickerTest, ThePickerNamesItsAddressDecoded) {
  FakeYtdlp fake(json{{"probe", listing_probe()}});
  open_window(fake.settings());
  start("https://www.bilibili.com/video/BV1aa1aa1aa1/?vd_source=%E6%B5%8B%E8%AF%95");
  ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
  EXPECT_EQ(text_of("#parts-source"),
            "来自：https://www.bilibili.com/video/BV1aa1aa1aa1/?vd_source=测试");
}

TEST_F(PartsPickerTest, EscapeClosesThePickerAndItsRowOpensItAgain) {
  FakeYtdlp fake(json{{"probe", listing_probe()}});
  open_window(fake.settings());
  start("BV1aa1aa1aa1");
  ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
  ASSERT_TRUE(run_in_page(view(), "document.activeElement.dispatchEvent(new KeyboardEvent("
                                  "'keydown', {key: 'Escape', bubbles: true})); return 1;")
                  .ok);
  EXPECT_EQ(page_json("document.querySelector('#parts').hidden"), "true");
  EXPECT_EQ(page_json("document.activeElement.id"), "\"url\"");
  click("#rows .row[data-state=\"listed\"] button[data-action=\"choose\"]");
  EXPECT_EQ(page_json("document.querySelector('#parts').hidden"), "false");
  EXPECT_EQ(page_json("document.querySelectorAll('#parts-list input:checked').length"), "4");
  // Only the listing ran: nothing was downloaded.
  ASSERT_EQ(fake.calls().size(), 1u);
}

// A chosen item the host refuses (it is downloading already) is told, with its number and the
// host's reason; the others go ahead.
TEST_F(PartsPickerTest, ARefusedItemIsToldAndTheOthersGoAhead) {
  const std::string release = (dir_ / "release").string();
  json held = part(1, "甲");
  held["download"]["steps"].insert(held["download"]["steps"].begin(), json{{"wait_file", release}});
  FakeYtdlp fake(
      json{{"probe", listing_probe()}, {"by_part", {{"1", held}, {"2", part(2, "乙")}}}});
  open_window(fake.settings());
  const auto choose = [&](const std::vector<int>& items) {
    start("BV1aa1aa1aa1");
    ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
    click("#parts-none");
    for (const int n : items) {
      click("#parts-list input[data-index=\"" + std::to_string(n) + "\"]");
    }
    click("#parts-start");
  };
  choose({1});
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#rows .row[data-state=\"running\"]')"
                            ".length === 1"));
  note_notices();
  choose({1, 2});
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  EXPECT_EQ(page_json("document.querySelector('#history .item .file').textContent"),
            "\"乙 P02.mp4\"");
  ASSERT_TRUE(wait_for_page("window.__told.some(t => t.includes('P01'))"))
      << page_json("window.__told");
  const std::string told = page_json("window.__told.find(t => t.includes('P01'))");
  EXPECT_NE(told.find("已在下载或排队中"), std::string::npos) << told;
  EXPECT_EQ(told.find("P02"), std::string::npos) << told;
  std::ofstream(release) << "go";
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 2"));
}

TEST_F(PartsPickerTest, TheFolderChooserOpensWhileThePickerIsOpenAndLeavesItsChoice) {
  FakeYtdlp fake(json{{"probe", listing_probe()}, {"by_part", {{"1", part(1, "甲")}}}});
  open_window(fake.settings());
  start("BV1aa1aa1aa1");
  ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
  const fs::path chosen = dir_ / "选的";
  desktop_.chooser_answer = chosen.string();
  click("#pick");
  ASSERT_TRUE(spin_until([&] { return !desktop_.chooser_starts.empty(); }))
      << "选择 did not open the folder chooser while the picker was open";
  ASSERT_TRUE(wait_for_page("!document.querySelector('#pick').disabled"));
  EXPECT_EQ(page_json("document.querySelector('#outdir').value"), json(chosen.string()).dump());
  // The chooser's answer left the picker's listing alone: 下载所选 still downloads.
  EXPECT_EQ(page_json("document.querySelector('#parts').hidden"), "false");
  click("#parts-none");
  click("#parts-list input[data-index=\"1\"]");
  click("#parts-start");
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  EXPECT_EQ(page_json("document.querySelector('#history .item .file').textContent"),
            "\"甲 P01.mp4\"");
}

} // namespace
} // namespace tolvane::testing_host
