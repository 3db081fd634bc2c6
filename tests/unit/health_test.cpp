// The downloader's health: the dates yt-dlp's versions name and what the page is told for each
// state of yt-dlp and ffmpeg on a given day (the check itself: health_test_posix.cpp).
#include "download/health.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/advice_texts.h"
#include "support/fake_ytdlp.h"

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;
using testing_support::FakeYtdlp;
using testing_support::TempDir;

struct DateCase {
  const char* version;
  std::optional<year_month_day> date;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.version;
}

class VersionDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(VersionDateTest, ReadsTheDateOfTheVersion) {
  EXPECT_EQ(version_date(GetParam().version), GetParam().date) << GetParam().version;
}

INSTANTIATE_TEST_SUITE_P(
    Versions, VersionDateTest,
    testing::Values(DateCase{"2023.03.04", 2023y / March / 4},
                    DateCase{"2025.04.30.1", 2025y / April / 30},
                    DateCase{"2025.04.30.232839", 2025y / April / 30},
                    DateCase{" 2024.12.06\n", 2024y / December / 6},
                    DateCase{"2025.02.30", std::nullopt}, DateCase{"2025.13.01", std::nullopt},
                    DateCase{"2025.4.30", std::nullopt}, DateCase{"2025.04.30.", std::nullopt},
                    DateCase{"2025.04.30-dev", std::nullopt}, DateCase{"v2025.04.30", std::nullopt},
                    DateCase{"", std::nullopt}, DateCase{"yt-dlp", std::nullopt},
                    DateCase{"２０２５.04.30", std::nullopt}));

struct NoticeCase {
  const char* name;
  HealthFacts facts;
  year_month_day today;
  HealthNotice notice;
};

void PrintTo(const NoticeCase& c, std::ostream* os) {
  *os << c.name;
}

// This platform's own tools: apt and pipx on Linux, winget and pip on Windows.
const std::string upgrade = testing_support::advice_texts().upgrade_ytdlp;
const std::string install = testing_support::advice_texts().install_ytdlp;
const std::string install_ffmpeg = testing_support::advice_texts().install_ffmpeg;
const std::string no_ffmpeg = "找不到 ffmpeg，无法合并视频或转换为 MP3";

HealthFacts runs(const char* version, bool ffmpeg = true) {
  return {HealthFacts::Ytdlp::runs, "/usr/bin/yt-dlp", version, ffmpeg};
}

class HealthNoticeTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(HealthNoticeTest, SaysWhatIsWrongAndHowToFixIt) {
  EXPECT_EQ(health_notice(GetParam().facts, GetParam().today), GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HealthNoticeTest,
    testing::Values(
        NoticeCase{"current", runs("2025.04.30"), 2025y / May / 1, {"2025.04.30", "", ""}},
        NoticeCase{
            "exactly_180_days", runs("2025.04.30"), 2025y / October / 27, {"2025.04.30", "", ""}},
        NoticeCase{"181_days",
                   runs("2025.04.30.1"),
                   2025y / October / 28,
                   {"2025.04.30.1",
                    "yt-dlp 2025.04.30.1 已发布 181 天，B 站改版后旧版本常常无法下载", upgrade}},
        NoticeCase{"debian_12_own",
                   runs("2023.03.04"),
                   2026y / December / 21,
                   {"2023.03.04", "yt-dlp 2023.03.04 已发布 1388 天，B 站改版后旧版本常常无法下载",
                    upgrade}},
        NoticeCase{"nightly",
                   runs("2026.12.01.232839"),
                   2026y / December / 21,
                   {"2026.12.01.232839", "", ""}},
        NoticeCase{"own_build_without_a_date",
                   runs("my-build"),
                   2026y / December / 21,
                   {"my-build", "", ""}},
        NoticeCase{"ffmpeg_missing",
                   runs("2026.12.01", false),
                   2026y / December / 21,
                   {"2026.12.01", no_ffmpeg, install_ffmpeg}},
        NoticeCase{"old_and_ffmpeg_missing",
                   runs("2023.03.04", false),
                   2026y / December / 21,
                   {"2023.03.04",
                    "yt-dlp 2023.03.04 已发布 1388 天，B 站改版后旧版本常常无法下载；" + no_ffmpeg,
                    upgrade + "\n" + install_ffmpeg}},
        NoticeCase{"missing",
                   {HealthFacts::Ytdlp::missing, "/opt/yt-dlp", "", true},
                   2026y / December / 21,
                   {"", "找不到 yt-dlp（/opt/yt-dlp），无法下载", install}},
        NoticeCase{"broken",
                   {HealthFacts::Ytdlp::broken, "/opt/yt-dlp", "", true},
                   2026y / December / 21,
                   {"", "yt-dlp（/opt/yt-dlp）无法运行，无法下载", install}}),
    [](const auto& info) { return std::string(info.param.name); });

// yt-dlp is asked once per state of its file: the same file is answered from the cache, a file
// replaced (another time) is asked again, a failure is never remembered, a damaged cache costs
// one run, and several programs keep one answer each in the one cache.
TEST(YtdlpVersionTest, IsAskedOncePerStateOfTheProgramFile) {
  const auto answers = [](const char* out, int exit) {
    return json{{"version", {{"steps", {{{"out", out}}}}, {"exit", exit}}}};
  };
  FakeYtdlp current(answers("2025.04.30\n", 0));
  FakeYtdlp older(answers("2024.01.01\n", 0));
  FakeYtdlp failing(answers("Traceback\n", 1));
  TempDir dir;
  const std::string cache = dir.utf8("ytdlp-version.json");
  const auto ask = [&](const FakeYtdlp& fake) {
    return ytdlp_version(fake.settings().ytdlp, cache, seconds(20));
  };
  const auto touch = [](const FakeYtdlp& fake) {
    fs::path file = fake.program();
    if (!fs::exists(file)) {
      file += ".exe";
    }
    fs::last_write_time(file, fs::last_write_time(file) - hours(1));
  };
  struct Step {
    const char* what;
    std::function<void()> before;
    const FakeYtdlp& asked;
    VersionAnswer answer;
    std::size_t current_calls, older_calls, failing_calls;
  };
  const Step steps[] = {
      {"first check", [] {}, current, {0, "2025.04.30"}, 1, 0, 0},
      {"same file again", [] {}, current, {0, "2025.04.30"}, 1, 0, 0},
      {"another program", [] {}, older, {0, "2024.01.01"}, 1, 1, 0},
      {"the first still cached", [] {}, current, {0, "2025.04.30"}, 1, 1, 0},
      {"file replaced", [&] { touch(current); }, current, {0, "2025.04.30"}, 2, 1, 0},
      {"replaced file cached", [] {}, current, {0, "2025.04.30"}, 2, 1, 0},
      {"a failure", [] {}, failing, {1, "Traceback"}, 2, 1, 1},
      {"a failure is asked again", [] {}, failing, {1, "Traceback"}, 2, 1, 2},
      {"damaged cache",
       [&] { std::ofstream(fs::path(dir.path() / "ytdlp-version.json")) << "{"; },
       older,
       {0, "2024.01.01"},
       2,
       2,
       2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    EXPECT_EQ(ask(step.asked), step.answer);
    EXPECT_EQ(current.version_calls().size(), step.current_calls);
    EXPECT_EQ(older.version_calls().size(), step.older_calls);
    EXPECT_EQ(failing.version_calls().size(), step.failing_calls);
  }
}

// Without a cache file every check asks.
TEST(YtdlpVersionTest, AsksEveryTimeWithoutACacheFile) {
  FakeYtdlp fake(json{{"version", {{"steps", {{{"out", "2025.04.30\n"}}}}, {"exit", 0}}}});
  for (std::size_t n = 1; n <= 2; ++n) {
    EXPECT_EQ(ytdlp_version(fake.settings().ytdlp, "", seconds(20)),
              (VersionAnswer{0, "2025.04.30"}));
    EXPECT_EQ(fake.version_calls().size(), n);
  }
}

} // namespace
} // namespace tolvane::download
