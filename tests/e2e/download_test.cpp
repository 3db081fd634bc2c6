// The worker with the real yt-dlp and ffmpeg against a DASH stream served on the loopback
// interface: video merged into MP4, sound extracted as MP3, eight downloads at once, login cookies
// from a Firefox profile or a cookies.txt, and the quality limit.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/api.h"
#include "bridge/page_reports.h"
#include "download/process.h"
#include "download/report_texts.h"
#include "download/worker.h"
#include "e2e/dash_server.h"
#include "support/fake_ytdlp.h"
#include "text/name_bytes.h"
#include "tolvane/build_settings.h"

extern char** environ;

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing_e2e::DashServer;
using testing_support::add_item;
using testing_support::Call;
using testing_support::progress;
using testing_support::RecordedPage;
using testing_support::TempDir;

Settings real_settings() {
  Settings s;
  s.ytdlp = settings::YTDLP;
  s.default_out = "/nonexistent-default";
  s.site_host = "www.bilibili.com";
  return s;
}

// The reports one worker thread sent, its row's states (setRowState) apart.
std::vector<std::string> texts_of(const std::vector<Call>& calls, std::thread::id thread) {
  std::vector<std::string> out;
  for (const auto& call : calls) {
    if (call.thread == thread && !call.text.starts_with("setRowState(")) {
      out.push_back(call.text);
    }
  }
  return out;
}

// The percentage of a setProgress call; none for other calls.
std::optional<double> percent(const std::string& text) {
  constexpr std::string_view head = "setProgress(";
  if (!text.starts_with(head)) {
    return std::nullopt;
  }
  const char* begin = text.data() + head.size();
  double value = 0;
  const auto result = std::from_chars(begin, text.data() + text.size(), value);
  if (result.ec != std::errc()) {
    return std::nullopt;
  }
  return value;
}

// The addItem call with its clock time written as {time}.
std::string without_time(std::string text) {
  const auto at = text.find("'time': '");
  if (at != std::string::npos) {
    text.replace(at + 9, 8, "{time}");
  }
  return text;
}

std::string video_height(const std::string& path) {
  const auto run =
      download::run_captured({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v",
                              "-show_entries", "stream=height", "-of", "csv=p=0", path},
                             std::chrono::seconds(60));
  return std::string(run.out.substr(0, run.out.find('\n')));
}

// The video's codec as ffprobe names it (h264, hevc, av1).
std::string video_codec(const std::string& path) {
  const auto run =
      download::run_captured({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v",
                              "-show_entries", "stream=codec_name", "-of", "csv=p=0", path},
                             std::chrono::seconds(60));
  return std::string(run.out.substr(0, run.out.find('\n')));
}

// What the finished row says of the video saved, from the file itself: "180P · AVC"; nothing for
// sound only.
std::string saved_note(const std::string& path) {
  if (path.ends_with(".mp3")) {
    return "";
  }
  const std::map<std::string, std::string> names{{"h264", "AVC"}, {"hevc", "HEVC"}, {"av1", "AV1"}};
  const auto name = names.find(video_codec(path));
  return " · " + video_height(path) + "P · " + (name == names.end() ? "?" : name->second);
}

std::set<std::string> stream_kinds(const std::string& path) {
  const auto run = download::run_captured({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                           "stream=codec_type", "-of", "csv=p=0", path},
                                          std::chrono::seconds(60));
  std::set<std::string> kinds;
  std::string_view rest = run.out;
  while (!rest.empty()) {
    const auto lf = rest.find('\n');
    if (!rest.substr(0, lf).empty()) {
      kinds.emplace(rest.substr(0, lf));
    }
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
  }
  return kinds;
}

// What every successful download ends with, the clock time aside.
void expect_finished(const std::vector<std::string>& texts, const std::string& folder,
                     const std::string& file) {
  ASSERT_GE(texts.size(), 3u);
  const std::string path = folder + "/" + file;
  ASSERT_TRUE(fs::is_regular_file(path)) << path;
  char size[64];
  const auto r =
      std::to_chars(size, size + sizeof size, static_cast<double>(fs::file_size(path)) / 1048576.0,
                    std::chars_format::fixed, 1);
  const std::string size_text = std::string(size, r.ptr) + " MB";
  const std::vector<std::string> tail(texts.end() - 3, texts.end());
  // In the history first; the row's finish follows.
  EXPECT_THAT(
      tail,
      testing::ElementsAre(
          progress(98LL, "✅ 验证文件…", "检查下载结果"),
          testing::ResultOf(without_time, add_item({file, size_text, "{time}", folder, path})),
          progress(100LL, "✅ 下载完成", file + " · " + size_text + saved_note(path))));
}

class DownloadEndToEnd : public testing::Test {
protected:
  static void SetUpTestSuite() {
    server_ = new DashServer(fs::path(TOLVANE_BINARY_DIR) / "e2e-media");
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Runs one worker on a thread of its own and returns what that thread sent the page.
  struct Run {
    std::string url;
    std::string folder;
    bool audio;
  };
  std::vector<std::vector<std::string>> run_at_once(const std::vector<Run>& runs) {
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ids;
    for (const auto& run : runs) {
      threads.emplace_back(&download::_worker, real_settings(), run.url, run.folder, run.audio,
                           std::ref(page_.reports));
      ids.push_back(threads.back().get_id());
    }
    for (auto& thread : threads) {
      thread.join();
    }
    const auto calls = page_.channel.calls();
    std::vector<std::vector<std::string>> out;
    for (const auto id : ids) {
      out.push_back(texts_of(calls, id));
    }
    return out;
  }

  static DashServer* server_;
  RecordedPage page_;
};

DashServer* DownloadEndToEnd::server_ = nullptr;

TEST_F(DownloadEndToEnd, VideoThenSoundIntoOneFolder) {
  TempDir root("tolvane-e2e");
  const std::string folder = (root.path() / "下载 out").string();
  fs::create_directory(folder);

  const auto video = run_at_once({{server_->url(), folder, false}}).front();
  ASSERT_GE(video.size(), 3u);
  EXPECT_EQ(video[0], progress(2LL, "🔍 正在解析视频信息…", "调用 yt-dlp 获取元数据"));
  // The manifest gives no duration: yt-dlp prints its placeholder NA.
  EXPECT_EQ(video[1], progress(5LL, "📺 已找到: clip", "时长 NAs · 清晰度 320x180"));
  EXPECT_EQ(video[2], progress(5LL, "⬇ 下载视频…", "正在调用 yt-dlp 下载"));
  // Both bands, the video stream's before the sound stream's, then the merge.
  std::optional<std::size_t> last_first_band, first_second_band, merge;
  for (std::size_t i = 3; i < video.size(); ++i) {
    const auto pct = percent(video[i]);
    if (pct && *pct > 5 && *pct < 50) {
      last_first_band = i;
    }
    if (pct && *pct > 50 && *pct <= 95 && !first_second_band) {
      first_second_band = i;
    }
    if (video[i] == progress(96LL, "🔗 合并音视频…", "调用 ffmpeg 合并视频流与音频流")) {
      merge = i;
    }
  }
  ASSERT_TRUE(last_first_band && first_second_band && merge);
  EXPECT_LT(*last_first_band, *first_second_band);
  EXPECT_LT(*first_second_band, *merge);
  expect_finished(video, folder, "clip.mp4");
  EXPECT_EQ(stream_kinds(folder + "/clip.mp4"), (std::set<std::string>{"audio", "video"}));

  // The MP3 keeps the server's older time, so the MP4 stays the newest entry of the folder.
  page_.channel.clear();
  const auto sound = run_at_once({{server_->url(), folder, true}}).front();
  EXPECT_THAT(sound, testing::Contains(progress(96LL, "🎵 提取音频…", "调用 ffmpeg 转换为 MP3")));
  expect_finished(sound, folder, "clip.mp3");
  EXPECT_EQ(stream_kinds(folder + "/clip.mp3"), (std::set<std::string>{"audio"}));
  EXPECT_LT(fs::last_write_time(folder + "/clip.mp3"), fs::last_write_time(folder + "/clip.mp4"));
}

// A folder whose name is not UTF-8 (Latin-1 bytes): the real yt-dlp prints its paths with those
// bytes left out, yet the finish is the file on disk and the history names that file.
TEST_F(DownloadEndToEnd, IntoAFolderNamedInLatin1TheHistoryNamesTheFileOnDisk) {
  TempDir root("tolvane-e2e");
  const std::string folder = (root.path() / "Vid\xE9os").string();
  fs::create_directory(folder);

  const auto video = run_at_once({{server_->url(), folder, false}}).front();
  expect_finished(video, folder, "clip.mp4");
  std::ifstream in(page_.history_dir.path() / "history.json");
  const nlohmann::json history = nlohmann::json::parse(in, nullptr, false);
  ASSERT_TRUE(history.is_array() && history.size() == 1u) << history.dump();
  EXPECT_EQ(history[0]["path"], text::escape_name_bytes(folder + "/clip.mp4"));
  EXPECT_EQ(history[0]["folder"], text::escape_name_bytes(folder));
  EXPECT_TRUE(
      fs::is_regular_file(text::unescape_name_bytes(history[0]["path"].get<std::string>())));
}

// Two videos of one title into one folder with the real yt-dlp, which never overwrites a file:
// the second is saved under the title with its id, the first asked again is the file there.
TEST_F(DownloadEndToEnd, AnotherVideoOfTheSameTitleIsSavedApartAndTheSameOneIsThere) {
  TempDir root("tolvane-e2e");
  const std::string folder = (root.path() / "out").string();
  fs::create_directory(folder);
  Settings settings = real_settings();
  settings.saved_videos_file = (root.path() / "saved-videos.json").string();
  const auto run = [&](const std::string& url) {
    page_.channel.clear();
    download::_worker(settings, url, folder, false, page_.reports);
    return page_.channel.texts();
  };
  const auto has = [](const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
  };
  const auto media = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  };
  const auto first = run(server_->url());
  EXPECT_TRUE(has(first, "clip.mp4 · "));
  // Another address (the server's query is its own page here), the same title.
  const auto second = run(server_->url() + "?copy=2");
  EXPECT_TRUE(has(second, "clip [clip].mp4 · "));
  EXPECT_TRUE(has(second, std::string(download::saved_apart_note)));
  EXPECT_EQ(media(), (std::set<std::string>{"clip.mp4", "clip [clip].mp4"}));
  EXPECT_EQ(stream_kinds(folder + "/clip [clip].mp4"), (std::set<std::string>{"audio", "video"}));
  const auto again = run(server_->url());
  EXPECT_TRUE(has(again, "setRowState('exists'")) << testing::PrintToString(again);
  EXPECT_FALSE(has(again, std::string(download::saved_apart_note)));
  EXPECT_EQ(media(), (std::set<std::string>{"clip.mp4", "clip [clip].mp4"}));
}

// A real yt-dlp stopped mid-download from a slow server: it ends, the download says so, and the
// folder keeps nothing of it.
TEST_F(DownloadEndToEnd, CancelStopsARealYtdlpMidDownloadAndLeavesNothing) {
  const DashServer slow(fs::path(TOLVANE_BINARY_DIR) / "e2e-media",
                        {"--delay", "0.05", "--chunk", "2048"});
  TempDir root("tolvane-e2e");
  const std::string folder = (root.path() / "取消 out").string();
  fs::create_directory(folder);
  std::ofstream(fs::path(folder) / "mine.txt") << "kept";
  bridge::PageReports sink(page_.api, 7);
  std::stop_source stop;
  std::thread worker([&] {
    download::_stoppable_worker(real_settings(), slow.url(), folder, false, sink, stop.get_token());
  });
  // A percentage of the first stream: yt-dlp is writing its .part file now.
  const bool downloading = page_.channel.wait_for([](const std::vector<Call>& calls) {
    for (const auto& call : calls) {
      const auto pct = percent(call.text);
      if (pct && *pct > 5 && *pct < 50) {
        return true;
      }
    }
    return false;
  });
  stop.request_stop();
  worker.join();
  ASSERT_TRUE(downloading) << "no progress came before the stop";
  EXPECT_EQ(page_.channel.texts().back(), "setRowState('cancelled','',7)");
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_THAT(left, testing::ElementsAre("mine.txt"));
}

// Two short links of one clip (the loopback's redirects under /go/), the second asked for while
// the first downloads: the real yt-dlp names the page it followed to before it writes, and the
// second stops there with the guard's refusal. One file; the first download whole.
TEST_F(DownloadEndToEnd, TwoShortLinksOfOneClipAreOneDownload) {
  const DashServer slow(fs::path(TOLVANE_BINARY_DIR) / "e2e-media",
                        {"--delay", "0.1", "--chunk", "1024"});
  const std::string site = slow.url().substr(0, slow.url().rfind('/') + 1);
  TempDir root("tolvane-e2e");
  const std::string folder = (root.path() / "短链接 out").string();
  // Downloads report from threads of their own after their last word: the page stays, held
  // where the leak checker sees it (as the program's Api is never destroyed).
  static auto* kept = new std::vector<std::unique_ptr<RecordedPage>>;
  RecordedPage* page = kept->emplace_back(std::make_unique<RecordedPage>(real_settings())).get();
  const StartResult first = page->api.download(site + "go/FirstA1", false, folder);
  ASSERT_TRUE(first.ok) << first.msg;
  const auto said = [&](const std::string& text) {
    return page->channel.wait_for([&](const std::vector<Call>& calls) {
      return std::any_of(calls.begin(), calls.end(),
                         [&](const Call& c) { return c.text.find(text) != std::string::npos; });
    });
  };
  // Its first stream is being written.
  ASSERT_TRUE(page->channel.wait_for([&](const std::vector<Call>& calls) {
    return std::any_of(calls.begin(), calls.end(), [&](const Call& c) {
      const auto pct = percent(c.text);
      return pct && *pct > 5 && c.text.ends_with("," + std::to_string(first.id) + ")");
    });
  }));
  const StartResult second = page->api.download(site + "go/SecndB2", false, folder);
  ASSERT_TRUE(second.ok) << "a short link is not known before its run: " << second.msg;
  const std::string refused_row = "setRowState('failed',''," + std::to_string(second.id) + ")";
  ASSERT_TRUE(said(refused_row)) << [&] {
    std::string all;
    for (const auto& t : page->channel.texts()) {
      if (t.ends_with("," + std::to_string(second.id) + ")")) {
        all += t + "\n";
      }
    }
    return all;
  }();
  EXPECT_TRUE(said("这个视频已在下载或排队中（同一格式、同一文件夹）: " + site + "go/SecndB2"));
  const std::string finished_row = "setRowState('finished',''," + std::to_string(first.id) + ")";
  ASSERT_TRUE(said(finished_row));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_THAT(left, testing::ElementsAre("clip.mp4"));
  EXPECT_EQ(stream_kinds(folder + "/clip.mp4"), (std::set<std::string>{"audio", "video"}));
}

TEST_F(DownloadEndToEnd, EightAtOnceIntoSeparateFolders) {
  TempDir root("tolvane-e2e");
  std::vector<Run> runs;
  for (int i = 0; i < 8; ++i) {
    const std::string folder = (root.path() / ("dl " + std::to_string(i))).string();
    fs::create_directory(folder);
    runs.push_back({server_->url(), folder, i % 2 == 1});
  }
  const auto results = run_at_once(runs);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].folder);
    expect_finished(results[i], runs[i].folder, runs[i].audio ? "clip.mp3" : "clip.mp4");
  }
}

TEST_F(DownloadEndToEnd, EightAtOnceIntoOneFolder) {
  TempDir root("tolvane-e2e");
  const std::string folder = (root.path() / "shared").string();
  fs::create_directory(folder);
  std::vector<Run> runs;
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    const std::string title = "clip_" + std::to_string(i);
    const bool audio = i % 2 == 1;
    runs.push_back({server_->alias(title), folder, audio});
    files.push_back(title + (audio ? ".mp3" : ".mp4"));
  }
  const auto results = run_at_once(runs);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(files[i]);
    expect_finished(results[i], folder, files[i]);
  }
}

// The cookie the loopback site wants, as a logged-in browser would send it.
constexpr const char* cookie_name = "SESSDATA";
constexpr const char* cookie_value = "e2e-5ecret-c00kie";

// A private HOME with a Firefox profile whose cookies.sqlite holds the site's cookie, made as
// Firefox makes it (its moz_cookies table, the profiles.ini beside the profiles).
void make_firefox_profile(const fs::path& home) {
  const fs::path firefox = home / ".mozilla" / "firefox";
  fs::create_directories(firefox / "t3st.default-release");
  std::ofstream(firefox / "profiles.ini")
      << "[Profile0]\nName=default-release\nIsRelative=1\nPath=t3st.default-release\nDefault=1\n"
         "\n[General]\nStartWithLastProfile=1\nVersion=2\n";
  const std::string script =
      "import sqlite3, sys\n"
      "db = sqlite3.connect(sys.argv[1])\n"
      "db.execute('CREATE TABLE moz_cookies (id INTEGER PRIMARY KEY, originAttributes TEXT NOT "
      "NULL DEFAULT \\'\\', name TEXT, value TEXT, host TEXT, path TEXT, expiry INTEGER, "
      "lastAccessed INTEGER, creationTime INTEGER, isSecure INTEGER, isHttpOnly INTEGER, "
      "inBrowserElement INTEGER DEFAULT 0, sameSite INTEGER DEFAULT 0, rawSameSite INTEGER "
      "DEFAULT 0, schemeMap INTEGER DEFAULT 0)')\n"
      "db.execute('INSERT INTO moz_cookies (name, value, host, path, expiry, lastAccessed, "
      "creationTime, isSecure, isHttpOnly) VALUES (?, ?, \\'127.0.0.1\\', \\'/\\', 4102444800, 0, "
      "0, 0, 0)', (sys.argv[2], sys.argv[3]))\n"
      "db.commit()\n";
  const auto run = download::run_captured(
      {"/usr/bin/python3", "-c", script,
       (firefox / "t3st.default-release" / "cookies.sqlite").string(), cookie_name, cookie_value},
      std::chrono::seconds(60));
  ASSERT_EQ(run.status, 0) << run.err_tail;
}

// HOME for the children this test starts (they inherit the environment), put back afterwards.
class ScopedHome {
public:
  explicit ScopedHome(const fs::path& home) {
    if (const char* old = std::getenv("HOME")) {
      old_ = old;
    }
    ::setenv("HOME", home.c_str(), 1);
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

private:
  std::optional<std::string> old_;
};

class ChoicesEndToEnd : public testing::Test {
protected:
  static void SetUpTestSuite() {
    const fs::path media = fs::path(TOLVANE_BINARY_DIR) / "e2e-media";
    cookie_server_ =
        new DashServer(media, {"--cookie", std::string(cookie_name) + "=" + cookie_value});
    heights_server_ = new DashServer(media, {"--two-heights"});
    codecs_server_ = new DashServer(media, {"--codecs"});
  }
  static void TearDownTestSuite() {
    delete cookie_server_;
    delete heights_server_;
    delete codecs_server_;
    cookie_server_ = heights_server_ = codecs_server_ = nullptr;
  }

  std::vector<std::string> run(const std::string& url, const std::string& folder,
                               const DownloadChoices& choices, bool audio = false) {
    Settings settings = real_settings();
    settings.choices = choices;
    page_.channel.clear();
    download::_worker(settings, url, folder, audio, page_.reports);
    return texts_of(page_.channel.calls(), std::this_thread::get_id());
  }

  static DashServer* cookie_server_;
  static DashServer* heights_server_;
  static DashServer* codecs_server_; // H.264, HEVC and AV1 of the same size
  RecordedPage page_;
};

DashServer* ChoicesEndToEnd::cookie_server_ = nullptr;
DashServer* ChoicesEndToEnd::heights_server_ = nullptr;
DashServer* ChoicesEndToEnd::codecs_server_ = nullptr;

TEST_F(ChoicesEndToEnd, TheSiteServesOnlyWithTheLoginCookiesChosen) {
  TempDir root("tolvane-e2e");
  const fs::path home = root.path() / "home";
  make_firefox_profile(home);
  const fs::path cookies_txt = root.path() / "cookies.txt";
  std::ofstream(cookies_txt) << "# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tFALSE\t"
                                "4102444800\t"
                             << cookie_name << "\t" << cookie_value << "\n";
  const ScopedHome scoped_home(home);

  struct Case {
    const char* name;
    DownloadChoices choices;
  };
  for (const Case& c :
       {Case{"firefox", {"firefox", "", 0}}, Case{"cookies_txt", {"", cookies_txt.string(), 0}}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = (root.path() / c.name).string();
    fs::create_directory(folder);
    const auto texts = run(cookie_server_->url(), folder, c.choices);
    expect_finished(texts, folder, "clip.mp4");
    for (const auto& text : texts) {
      EXPECT_EQ(text.find(cookie_value), std::string::npos) << text;
    }
  }

  // Without them the site says 412, and the page is told why and what to do.
  const std::string folder = (root.path() / "without").string();
  fs::create_directory(folder);
  const auto texts = run(cookie_server_->url(), folder, {});
  ASSERT_GE(texts.size(), 2u);
  const std::string blocked = "B 站拒绝了这次请求（HTTP 412），通常是没有登录信息或 yt-dlp 过旧";
  EXPECT_EQ(texts[texts.size() - 2], progress(0LL, "❌ 解析失败", blocked));
  EXPECT_THAT(texts.back(), testing::StartsWith("explainFailure('" + blocked + "','"));
  EXPECT_THAT(texts.back(), testing::HasSubstr("HTTP Error 412: Precondition Failed"));
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ChoicesEndToEnd, TheQualityLimitPicksTheBestAtOrBelowIt) {
  TempDir root("tolvane-e2e");
  struct Case {
    const char* name;
    int max_height;
    const char* height;
  };
  for (const Case& c :
       {Case{"best", 0, "720"}, Case{"480p", 480, "360"}, Case{"720p", 720, "720"}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = (root.path() / c.name).string();
    fs::create_directory(folder);
    expect_finished(run(heights_server_->url(), folder, {"", "", c.max_height}), folder, "two.mp4");
    EXPECT_EQ(video_height(folder + "/two.mp4"), c.height);
  }
  // Sound only ignores the limit.
  const std::string folder = (root.path() / "sound").string();
  fs::create_directory(folder);
  expect_finished(run(heights_server_->url(), folder, {"", "", 360}, true), folder, "two.mp3");
}

TEST_F(ChoicesEndToEnd, TheCodecChoicePicksTheCodecSavedAndTheRowNamesIt) {
  TempDir root("tolvane-e2e");
  struct Case {
    const char* name;
    Codec codec;
    const char* saved; // as ffprobe names it
  };
  // 体积优先 takes HEVC before AV1; yt-dlp's own order ranks AV1 first.
  for (const Case& c :
       {Case{"compatible", Codec::compatible, "h264"}, Case{"small", Codec::small, "hevc"},
        Case{"automatic", Codec::automatic, "av1"}}) {
    SCOPED_TRACE(c.name);
    const std::string folder = (root.path() / c.name).string();
    fs::create_directory(folder);
    DownloadChoices choices;
    choices.codec = c.codec;
    const auto texts = run(codecs_server_->url(), folder, choices);
    expect_finished(texts, folder, "codecs.mp4");
    EXPECT_EQ(video_codec(folder + "/codecs.mp4"), c.saved);
    EXPECT_EQ(video_height(folder + "/codecs.mp4"), "90");
  }
}

} // namespace
} // namespace tolvane
