// The real yt-dlp and ffmpeg against a loopback page of three videos (dash_server.py
// --collection), which yt-dlp's generic extractor takes for a list as its Bilibili extractor takes
// a video of several parts: the probe lists three, the two chosen are downloaded as downloads of
// their own and nothing else, and the subtitles, danmaku and cover come out beside the file or
// inside it as chosen.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/api.h"
#include "bridge/script_call.h"
#include "danmaku/ass.h"
#include "download/process.h"
#include "e2e/dash_server.h"
#include "support/fake_ytdlp.h"
#include "support/temp_dir.h"
#include "tolvane/build_settings.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_e2e::DashServer;
using testing_support::Call;
using testing_support::RecordedPage;
using testing_support::TempDir;

// Every stream of the file as "type:codec", with ":cover" for an attached picture.
std::set<std::string> streams_of(const fs::path& file) {
  const auto run =
      download::run_captured({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_type,codec_name:stream_disposition=attached_pic", "-of",
                              "csv=p=0", file.string()},
                             std::chrono::seconds(60));
  std::set<std::string> out;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    // "h264,video,0": codec, type, attached picture.
    const auto a = line.find(',');
    const auto b = line.find(',', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos) {
      continue;
    }
    std::string entry =
        std::string(line.substr(a + 1, b - a - 1)) + ":" + std::string(line.substr(0, a));
    if (line.substr(b + 1) == "1") {
      entry += ":cover";
    }
    out.insert(entry);
  }
  return out;
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

bool has_call(const std::vector<Call>& calls, const std::string& text) {
  return std::any_of(calls.begin(), calls.end(), [&](const Call& c) { return c.text == text; });
}

std::string row_state(const char* state, long long id) {
  const bridge::ScriptArg args[] = {std::string(state), std::string(), id};
  return bridge::write_call("setRowState", args);
}

class PartsEndToEnd : public testing::Test {
protected:
  static void SetUpTestSuite() {
    server_ = new DashServer(fs::path(TOLVANE_BINARY_DIR) / "e2e-media", {"--collection"});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // A page with the real yt-dlp and the preferences given, written where the Api reads them. As
  // in the program, its Api is never destroyed: a worker still ending has it to end in.
  RecordedPage& page_with(const json& preferences) {
    static auto* kept = new std::vector<std::unique_ptr<RecordedPage>>;
    return *kept->emplace_back(std::make_unique<RecordedPage>(settings_with(preferences)));
  }

  Settings settings_with(const json& preferences) {
    Settings s;
    s.ytdlp = settings::YTDLP;
    s.default_out = (root_.path() / "default").string();
    s.site_host = "www.bilibili.com";
    s.history_file = (root_.path() / "history.json").string();
    s.preferences_file = (root_.path() / "preferences.json").string();
    std::ofstream(s.preferences_file) << preferences.dump();
    return s;
  }

  // Downloads the given items of the page into folder and waits for each to end.
  std::vector<long long> download_parts(RecordedPage& page, const std::string& folder,
                                        const std::vector<long long>& parts, bool audio) {
    std::vector<long long> ids;
    for (const long long part : parts) {
      const StartResult r = page.api.downloadPart(server_->url(), audio, folder, part);
      EXPECT_TRUE(r.ok) << r.msg;
      ids.push_back(r.id);
    }
    EXPECT_TRUE(page.channel.wait_for(
        [&](const std::vector<Call>& calls) {
          return std::all_of(ids.begin(), ids.end(), [&](long long id) {
            return has_call(calls, row_state("finished", id)) ||
                   has_call(calls, row_state("failed", id));
          });
        },
        std::chrono::seconds(240)));
    return ids;
  }

  TempDir root_{"tolvane-e2e-parts"};
  static DashServer* server_;
};

DashServer* PartsEndToEnd::server_ = nullptr;

TEST_F(PartsEndToEnd, TheProbeListsThreeAndTheTwoChosenAreDownloadedEachOnItsOwn) {
  RecordedPage& page = page_with({{"subtitles", "srt"}, {"danmaku", "xml"}, {"cover", "jpg"}});
  const fs::path folder = root_.path() / "合集 out";
  const StartResult listing = page.api.download(server_->url(), false, folder.string());
  ASSERT_TRUE(listing.ok) << listing.msg;
  ASSERT_TRUE(page.channel.wait_for(
      [&](const auto& calls) { return has_call(calls, row_state("listed", listing.id)); },
      std::chrono::seconds(120)));
  const auto texts = page.channel.texts();
  const auto shown = std::find_if(texts.begin(), texts.end(),
                                  [](const std::string& t) { return t.starts_with("showParts("); });
  ASSERT_NE(shown, texts.end());
  for (int n = 1; n <= 3; ++n) {
    const std::string entry =
        R"("index":)" + std::to_string(n) + R"(,"title":"合集测试 ()" + std::to_string(n) + ")\"";
    EXPECT_NE(shown->find(entry), std::string::npos) << *shown;
  }
  EXPECT_EQ(shown->find(R"("index":4)"), std::string::npos);
  // The listing downloads nothing.
  EXPECT_TRUE(!fs::exists(folder) || fs::is_empty(folder));

  const auto ids = download_parts(page, folder.string(), {1, 3}, false);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  const std::vector<Call> calls = page.channel.calls();
  for (const long long id : ids) {
    EXPECT_TRUE(has_call(calls, row_state("finished", id))) << id;
  }
  // One history entry each, naming its own video.
  int items = 0;
  for (const Call& c : calls) {
    if (c.text.starts_with("addItem(")) {
      ++items;
      EXPECT_TRUE(c.text.find("P01.mp4") != std::string::npos ||
                  c.text.find("P03.mp4") != std::string::npos)
          << c.text;
    }
  }
  EXPECT_EQ(items, 2);
  // Exactly the two chosen, each with its subtitles as SRT, its danmaku and its cover beside it
  // (only the first has subtitles and danmaku).
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"合集测试 (1) P01.mp4", "合集测试 (1) P01.zh.srt",
                                   "合集测试 (1) P01.danmaku.xml", "合集测试 (1) P01.jpg",
                                   "合集测试 (3) P03.mp4", "合集测试 (3) P03.jpg"}));
  std::ifstream srt(folder / "合集测试 (1) P01.zh.srt");
  const std::string subtitles((std::istreambuf_iterator<char>(srt)), {});
  EXPECT_NE(subtitles.find("00:00:00,000 --> 00:00:01,500"), std::string::npos) << subtitles;
  EXPECT_NE(subtitles.find("第一句字幕"), std::string::npos);
  const auto done = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.text.find("✅ 下载完成") != std::string::npos &&
           c.text.find("P01.mp4") != std::string::npos;
  });
  ASSERT_NE(done, calls.end());
  EXPECT_NE(done->text.find("已保存字幕、弹幕、封面"), std::string::npos) << done->text;
  const auto third = std::find_if(calls.begin(), calls.end(), [](const Call& c) {
    return c.text.find("✅ 下载完成") != std::string::npos &&
           c.text.find("P03.mp4") != std::string::npos;
  });
  ASSERT_NE(third, calls.end());
  EXPECT_NE(third->text.find("已保存封面，没有字幕、弹幕"), std::string::npos) << third->text;
}

TEST_F(PartsEndToEnd, SubtitlesAndCoverGoIntoTheMp4AndTheCoverIntoTheMp3) {
  RecordedPage& page = page_with({{"subtitles", "embed"}, {"cover", "embed"}});
  const fs::path video = root_.path() / "video";
  const fs::path sound = root_.path() / "sound";
  download_parts(page, video.string(), {1}, false);
  download_parts(page, sound.string(), {2}, true);

  // Nothing beside them: the subtitles and the cover are inside.
  EXPECT_EQ(names_in(video), (std::set<std::string>{"合集测试 (1) P01.mp4"}));
  EXPECT_EQ(names_in(sound), (std::set<std::string>{"合集测试 (2) P02.mp3"}));
  EXPECT_THAT(
      streams_of(video / "合集测试 (1) P01.mp4"),
      testing::IsSupersetOf({"video:h264", "audio:aac", "subtitle:mov_text", "video:mjpeg:cover"}));
  EXPECT_THAT(streams_of(sound / "合集测试 (2) P02.mp3"),
              testing::IsSupersetOf({"audio:mp3", "video:mjpeg:cover"}));
  const auto calls = page.channel.texts();
  const auto said = [&](const std::string& words) {
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& t) {
      return t.find("✅ 下载完成") != std::string::npos && t.find(words) != std::string::npos;
    });
  };
  EXPECT_TRUE(said("已嵌入字幕、封面"));
  EXPECT_TRUE(said("已嵌入封面"));
}

// One frame of the file at the time given, as raw RGB, with the subtitles file burned in or not.
std::string frame_of(const fs::path& video, const std::string& at, const fs::path& subtitles = {}) {
  const fs::path raw = video.parent_path() / "frame.rgb";
  std::vector<std::string> argv{"/usr/bin/ffmpeg", "-v", "error", "-nostdin", "-i", video.string()};
  if (!subtitles.empty()) {
    argv.insert(argv.end(), {"-vf", "subtitles=filename='" + subtitles.string() + "'"});
  }
  argv.insert(argv.end(), {"-ss", at, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y",
                           raw.string()});
  const auto run = download::run_captured(argv, std::chrono::seconds(60));
  EXPECT_EQ(run.status, 0) << run.err_tail;
  std::ifstream in(raw, std::ios::binary);
  std::string rgb((std::istreambuf_iterator<char>(in)), {});
  fs::remove(raw);
  return rgb;
}

// 弹幕 without 字幕 comes in the download's own run: a danmaku the site does not deliver (404) is
// only a warning there, and the video is the finished download, its row saying the danmaku is
// missing.
TEST_F(PartsEndToEnd, ADanmakuTheSiteDoesNotDeliverLeavesTheVideoFinished) {
  const DashServer site(fs::path(TOLVANE_BINARY_DIR) / "e2e-media",
                        {"--collection", "--missing", "danmaku.xml"});
  RecordedPage& page = page_with({{"danmaku", "xml"}});
  const fs::path folder = root_.path() / "gone";
  const StartResult started = page.api.downloadPart(site.url(), false, folder.string(), 1);
  ASSERT_TRUE(started.ok) << started.msg;
  ASSERT_TRUE(page.channel.wait_for(
      [&](const std::vector<Call>& calls) {
        return has_call(calls, row_state("finished", started.id)) ||
               has_call(calls, row_state("failed", started.id));
      },
      std::chrono::seconds(240)));
  EXPECT_EQ(names_in(folder), (std::set<std::string>{"合集测试 (1) P01.mp4"}));
  const auto texts = page.channel.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("✅ 下载完成") != std::string::npos && t.find("没有弹幕") != std::string::npos;
  })) << testing::PrintToString(texts);
  EXPECT_TRUE(has_call(page.channel.calls(), row_state("finished", started.id)));
}

// 弹幕 ASS 字幕 with the real yt-dlp: the site's XML comes, becomes the ASS beside the video in its
// place, shaped like the video, and libass draws its one comment in the top lane of the real
// file's picture and nowhere else.
TEST_F(PartsEndToEnd, TheDanmakuBecomesSubtitlesThatAPlayerDrawsOnTheVideo) {
  RecordedPage& page = page_with({{"danmaku", "ass"}});
  const fs::path folder = root_.path() / "ass";
  download_parts(page, folder.string(), {1}, false);
  EXPECT_EQ(names_in(folder),
            (std::set<std::string>{"合集测试 (1) P01.mp4", "合集测试 (1) P01.danmaku.ass"}));
  const fs::path video = folder / "合集测试 (1) P01.mp4";
  const fs::path ass = folder / "合集测试 (1) P01.danmaku.ass";
  std::ifstream in(ass, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("Dialogue: 0,0:00:00.50,0:00:08.50,Danmaku,,0,0,0,,{\\move("),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("第一条弹幕"), std::string::npos);
  const auto texts = page.channel.texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
    return t.find("✅ 下载完成") != std::string::npos &&
           t.find("已保存弹幕字幕") != std::string::npos;
  }));

  // The file's picture is the video's own (320x180): the probe of one part of several gives none.
  EXPECT_NE(text.find("PlayResX: 320\nPlayResY: 180\n"), std::string::npos) << text;

  // At 1 s the comment has come half a second into the top lane: the frame differs from the
  // plain one there, and only there.
  constexpr int width = 320, height = 180;
  const std::string plain = frame_of(video, "1");
  const std::string burned = frame_of(video, "1", ass);
  ASSERT_EQ(plain.size(), static_cast<std::size_t>(width * height * 3));
  ASSERT_EQ(burned.size(), plain.size());
  const int lane_bottom = static_cast<int>(std::ceil(danmaku::font_size_for(height) * 1.2)) + 2;
  int in_lane = 0, elsewhere = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t i = static_cast<std::size_t>((y * width + x) * 3);
      const bool differs = std::abs(plain[i] - burned[i]) + std::abs(plain[i + 1] - burned[i + 1]) +
                               std::abs(plain[i + 2] - burned[i + 2]) >
                           60;
      (y < lane_bottom ? in_lane : elsewhere) += differs ? 1 : 0;
    }
  }
  EXPECT_GT(in_lane, 30);
  EXPECT_EQ(elsewhere, 0);
}

} // namespace
} // namespace tolvane
