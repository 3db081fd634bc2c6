// Two videos of one title into one folder, in the real page with a scripted yt-dlp that, as the
// real one, never overwrites a file: the second is saved under its own name and its row says so;
// the same video again is 已存在, and no file is lost or doubled.
#include <filesystem>

#include <gmock/gmock.h>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;
using testing_support::FakeYtdlp;

json clip(const std::string& id) {
  return {{"probe", {{"steps", {{{"out", "|5|NA|" + json("测试视频").dump() + "\n"}}}}}},
          {"download",
           {{"fields", {{"title", "测试视频"}, {"id", id}, {"ext", "mp4"}}},
            {"steps", {{{"fetch", "{file}"}, {"size", 1048576}}}}}}};
}

class SameTitleTest : public HostTest {
protected:
  void start(const std::string& address) {
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('#url').value = " + json(address).dump() +
                                ";document.querySelector('#outdir').value = " +
                                json((dir_ / "out").string()).dump() +
                                "; document.querySelector('#start').click(); return 1;")
            .ok);
  }
  // The newest row's state, once it has ended.
  std::string ended_row(std::size_t rows) {
    const std::string newest =
        "document.querySelectorAll('#rows .row')[" + std::to_string(rows - 1) + "]";
    EXPECT_TRUE(
        wait_for_page("document.querySelectorAll('#rows .row').length === " + std::to_string(rows) +
                      " && ['done', 'exists', 'error'].includes(" + newest + ".dataset.state)"));
    return json::parse(page_json(newest + ".dataset.state + '|' + " + newest +
                                 ".querySelector('.phase').textContent + '|' + " + newest +
                                 ".querySelector('.detail').textContent"))
        .get<std::string>();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "out")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SameTitleTest, AnotherVideoOfTheSameTitleIsSavedApartAndTheSameVideoIsThere) {
  FakeYtdlp fake(
      json{{"by_address", {{"other/", clip("other-clip")}, {"9/测试视频", clip("clip")}}}});
  open_window(fake.settings());
  const std::string first = "http://127.0.0.1:9/测试视频.mpd";
  start(first);
  EXPECT_THAT(ended_row(1), testing::StartsWith("done|"));
  start("http://127.0.0.1:9/other/测试视频.mpd");
  const std::string second = ended_row(2);
  EXPECT_THAT(second, testing::StartsWith("done|"));
  EXPECT_THAT(second, testing::HasSubstr("测试视频 [other-clip].mp4"));
  EXPECT_THAT(second, testing::HasSubstr("同名文件是另一个视频，已另存"));
  EXPECT_THAT(files(), testing::ElementsAre("测试视频 [other-clip].mp4", "测试视频.mp4"));
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 2"));

  // The first video again: it is the file of its title.
  start(first);
  EXPECT_THAT(ended_row(3), testing::StartsWith("exists|已存在"));
  EXPECT_THAT(files(), testing::ElementsAre("测试视频 [other-clip].mp4", "测试视频.mp4"));
  EXPECT_EQ(page_json("document.querySelectorAll('#history .item').length"), "2");
}

} // namespace
} // namespace tolvane::testing_host
