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

#include "download/ytdlp_install.h"
#include "support/advice_texts.h"
#include "support/fake_ytdlp.h"

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;
using testing_support::FakeYtdlp;
using testing_support::TempDir;

// Checks the pure rules on tables and the version cache on scripted programs. Version strings go
// through version_date. HealthFacts built by runs, fails and installed go through health_notice
// together with a day given by the case, so no expected age depends on the clock. The planned
// cases get their advice from update_plan, the rest carry none. The last two tests run FakeYtdlp
// programs through cached_version_run and count how often each was really started.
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

// The date is the first three dot-separated parts, four, two and two digits wide, and it must
// exist in the calendar: 2025.02.30 and month 13 give nothing, and neither does the one-digit
// month in 2025.4.30. A fourth part of digits is allowed and ignored, but a bare trailing dot or a
// suffix such as -dev refuses the whole string. White space around the version is dropped, as the
// leading blank and the newline show, while full-width digits do not count as digits.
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
// Stands alone as the warning when only ffmpeg is missing. When yt-dlp is old as well it follows
// the age warning after a "；", and the two fixes are then joined by a newline in the same order.
const std::string no_ffmpeg = "找不到 ffmpeg，无法合并视频或转换为 MP3";

// Leaves facts.ytdlp and the plan at their defaults, so these cases rest on the default state
// being a yt-dlp that runs.
HealthFacts runs(const char* version, bool ffmpeg = true) {
  HealthFacts facts;
  facts.ytdlp_path = "/usr/bin/yt-dlp";
  facts.version = version;
  facts.ffmpeg = ffmpeg;
  return facts;
}

// No version is set, since a program that is absent or does not run has none to report; the
// expected notices therefore carry an empty version and name the path instead.
HealthFacts fails(HealthFacts::Ytdlp state, const char* path) {
  HealthFacts facts;
  facts.ytdlp = state;
  facts.ytdlp_path = path;
  return facts;
}

// The facts of a yt-dlp installed a known way, the advice for it decided by update_plan.
HealthFacts installed(const char* version, InstallKind kind, std::optional<std::string> newer = {},
                      std::string dismissed = "") {
  // Starts from runs, so ffmpeg is present and a warning in these cases can only be about yt-dlp.
  HealthFacts facts = runs(version);
  // The plan comes from the real function, not from values written by hand, so the planned cases
  // test update_plan and health_notice together. An empty newer means that no later version is
  // known for this install.
  facts.plan = update_plan(kind, "/usr/bin/yt-dlp", newer, false);
  facts.whereabouts = "/usr/bin/yt-dlp（Debian 软件包）";
  // The version whose warning was closed; it silences the warning only while it equals the running
  // version.
  facts.dismissed_version = std::move(dismissed);
  return facts;
}

// Fills only the three texts. The other fields of the notice keep their defaults, and the test
// compares whole notices with ==.
HealthNotice told(std::string version, std::string warning, std::string fix) {
  HealthNotice notice;
  notice.version = std::move(version);
  notice.warning = std::move(warning);
  notice.fix = std::move(fix);
  return notice;
}

class HealthNoticeTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(HealthNoticeTest, SaysWhatIsWrongAndHowToFixIt) {
  EXPECT_EQ(health_notice(GetParam().facts, GetParam().today), GetParam().notice);
}

// Age is the number of days from the version's date to today, and the warning begins above 180.
// From 2025-04-30 to 2025-10-27 is exactly 180 days and stays silent; one day later it is 181 and
// the warning appears with the full version, fourth part included. A version without a date has no
// age and is never called old. A missing or broken yt-dlp is answered with the install advice, not
// the upgrade one.
INSTANTIATE_TEST_SUITE_P(
    Cases, HealthNoticeTest,
    testing::Values(
        NoticeCase{"current", runs("2025.04.30"), 2025y / May / 1, told("2025.04.30", "", "")},
        NoticeCase{"exactly_180_days", runs("2025.04.30"), 2025y / October / 27,
                   told("2025.04.30", "", "")},
        NoticeCase{"181_days", runs("2025.04.30.1"), 2025y / October / 28,
                   told("2025.04.30.1",
                        "yt-dlp 2025.04.30.1 已发布 181 天，B 站改版后旧版本常常无法下载",
                        upgrade)},
        NoticeCase{"debian_12_own", runs("2023.03.04"), 2026y / December / 21,
                   told("2023.03.04",
                        "yt-dlp 2023.03.04 已发布 1388 天，B 站改版后旧版本常常无法下载", upgrade)},
        NoticeCase{"nightly", runs("2026.12.01.232839"), 2026y / December / 21,
                   told("2026.12.01.232839", "", "")},
        NoticeCase{"own_build_without_a_date", runs("my-build"), 2026y / December / 21,
                   told("my-build", "", "")},
        NoticeCase{"ffmpeg_missing", runs("2026.12.01", false), 2026y / December / 21,
                   told("2026.12.01", no_ffmpeg, install_ffmpeg)},
        NoticeCase{
            "old_and_ffmpeg_missing", runs("2023.03.04", false), 2026y / December / 21,
            told("2023.03.04",
                 "yt-dlp 2023.03.04 已发布 1388 天，B 站改版后旧版本常常无法下载；" + no_ffmpeg,
                 upgrade + "\n" + install_ffmpeg)},
        NoticeCase{"missing", fails(HealthFacts::Ytdlp::missing, "/opt/yt-dlp"),
                   2026y / December / 21,
                   told("", "找不到 yt-dlp（/opt/yt-dlp），无法下载", install)},
        NoticeCase{"broken", fails(HealthFacts::Ytdlp::broken, "/opt/yt-dlp"),
                   2026y / December / 21,
                   told("", "yt-dlp（/opt/yt-dlp）无法运行，无法下载", install)}),
    [](const auto& info) { return std::string(info.param.name); });

// What the install allows decides the fix, whether 更新 is offered, and whether a warning about
// the newest version it can reach may be closed for good.
struct PlannedCase {
  const char* name;
  HealthFacts facts;
  std::string warning;  // "" for none
  // Searched for with find, which finds "" in every string, so an empty part accepts whatever fix
  // the notice holds.
  std::string fix_part; // a part of the fix
  // Expected exactly, "" when no update is offered; the notice's updater must then be empty too,
  // and filled otherwise.
  std::string update;
  std::string command;
  // The version for which the warning may be closed, or "" when it may not be.
  std::string dismissible;
};

void PrintTo(const PlannedCase& c, std::ostream* os) {
  *os << c.name;
}

class PlannedNoticeTest : public testing::TestWithParam<PlannedCase> {};

TEST_P(PlannedNoticeTest, TheFixFitsTheInstall) {
  const PlannedCase& c = GetParam();
  // One fixed day for all planned cases: 2025.04.30 is 600 days old on it and warns, 2026.12.01 is
  // 20 days old and does not.
  const HealthNotice notice = health_notice(c.facts, 2026y / December / 21);
  EXPECT_EQ(notice.warning, c.warning);
  EXPECT_NE(notice.fix.find(c.fix_part), std::string::npos) << notice.fix;
  EXPECT_EQ(notice.update, c.update);
  EXPECT_EQ(notice.command, c.command);
  EXPECT_EQ(notice.dismissible, c.dismissible);
  EXPECT_EQ(notice.whereabouts, c.facts.whereabouts);
  EXPECT_EQ(notice.updater.empty(), c.update.empty());
}

// The yt-dlp in use is recent, so age adds nothing and the warning can only come from the chosen
// path that is gone.
HealthFacts chosen_gone() {
  HealthFacts facts = installed("2026.12.01", InstallKind::debian_package);
  facts.chosen_missing = "/gone/yt-dlp";
  return facts;
}

// The part shared by the cases of an old version; those with no newer Debian package expect a note
// in brackets after it.
const std::string old_backports = "yt-dlp 2025.04.30 已发布 600 天，B 站改版后旧版本常常无法下载";

// For a Debian package the newer version decides. Without one, the advice is to move to pipx and
// the warning can be closed for 2025.04.30; a dismissal stored for 2024.12.06 does not match and
// the warning returns. With 2025.10.22 available, the advice is an apt upgrade and even a
// dismissal of the running version is ignored. The pipx and standalone installs get an update
// command, and pipx gets it without any warning too.
INSTANTIATE_TEST_SUITE_P(
    Plans, PlannedNoticeTest,
    testing::Values(
        PlannedCase{"DebianBackportsCurrentIsToldPipxOnce",
                    installed("2025.04.30", InstallKind::debian_package),
                    old_backports + "（这是它的安装来源中最新的版本）",
                    "sudo apt install pipx && pipx install yt-dlp", "",
                    "sudo apt install pipx && pipx install yt-dlp", "2025.04.30"},
        PlannedCase{"DismissedForThisVersionIsNotToldAgain",
                    installed("2025.04.30", InstallKind::debian_package, {}, "2025.04.30"), "", "",
                    "", "", ""},
        PlannedCase{"DismissedForAnOlderVersionIsToldAgain",
                    installed("2025.04.30", InstallKind::debian_package, {}, "2024.12.06"),
                    old_backports + "（这是它的安装来源中最新的版本）", "pipx install yt-dlp", "",
                    "sudo apt install pipx && pipx install yt-dlp", "2025.04.30"},
        PlannedCase{"DebianWithANewerPackageIsToldToUpgradeEveryTime",
                    installed("2025.04.30", InstallKind::debian_package, "2025.10.22-1~bpo12+1",
                              "2025.04.30"),
                    old_backports, "2025.10.22", "", "sudo apt install --only-upgrade yt-dlp", ""},
        PlannedCase{"PipxOldOffersUpdate", installed("2025.04.30", InstallKind::pipx),
                    old_backports, "pipx upgrade yt-dlp", "pipx upgrade yt-dlp", "", ""},
        PlannedCase{"PipxCurrentStillOffersUpdateWithoutAWarning",
                    installed("2026.12.01", InstallKind::pipx), "", "", "pipx upgrade yt-dlp", "",
                    ""},
        PlannedCase{"StandaloneNamesTheProgramNotItsPath",
                    installed("2025.04.30", InstallKind::standalone), old_backports, "yt-dlp -U",
                    "yt-dlp -U", "", ""},
        PlannedCase{"AChosenFileGoneIsSaid", chosen_gone(),
                    "所选的 yt-dlp（/gone/yt-dlp）不在或无法运行，已改用自动查找", "yt-dlp 程序",
                    "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// yt-dlp is asked once per state of its file: the same file is answered from the cache, a file
// replaced (another time) is asked again, a failure is never remembered, a damaged cache costs
// one run, and several programs keep one answer each in the one cache.
TEST(YtdlpVersionTest, IsAskedOncePerStateOfTheProgramFile) {
  // Scripts the answer to a version request: one step that prints the text, then the exit code.
  const auto answers = [](const char* out, int exit) {
    return json{{"version", {{"steps", {{{"out", out}}}}, {"exit", exit}}}};
  };
  FakeYtdlp current(answers("2025.04.30\n", 0));
  FakeYtdlp older(answers("2024.01.01\n", 0));
  FakeYtdlp failing(answers("Traceback\n", 1));
  TempDir dir;
  const std::string cache = dir.utf8("ytdlp-version.json");
  const auto ask = [&](const FakeYtdlp& fake) {
    return cached_version_run(fake.settings().ytdlp, cache, seconds(20));
  };
  // Moves the file's time back by an hour and leaves its content alone, so the changed time is the
  // only reason for a new run. A whole hour is also well beyond the time resolution of file
  // systems.
  const auto touch = [](const FakeYtdlp& fake) {
    fs::path file = fake.program();
    // On Windows the program on disk carries .exe, which the path from the fake may lack.
    if (!fs::exists(file)) {
      file += ".exe";
    }
    fs::last_write_time(file, fs::last_write_time(file) - hours(1));
  };
  // The steps share one cache and depend on their order: the counts are totals since the start of
  // the test, not runs per step.
  struct Step {
    const char* what;
    std::function<void()> before;
    const FakeYtdlp& asked;
    VersionRun answer;
    std::size_t current_calls, older_calls, failing_calls;
  };
  // Current is run once for the first three times it is asked, and touching its file raises its
  // count from 1 to 2. The failing program goes from 1 to 2 on its second request because its
  // answer was not kept. Writing "{" over the cache makes older run again, from 1 to 2, although
  // its file has not changed.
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
    // The answer holds the exit code and the output without its final newline, the same whether it
    // came from a run or from the cache.
    EXPECT_EQ(ask(step.asked), step.answer);
    // All three counts are checked after every step, so a run of the wrong program shows as well.
    EXPECT_EQ(current.version_calls().size(), step.current_calls);
    EXPECT_EQ(older.version_calls().size(), step.older_calls);
    EXPECT_EQ(failing.version_calls().size(), step.failing_calls);
  }
}

// Without a cache file every check asks.
TEST(YtdlpVersionTest, AsksEveryTimeWithoutACacheFile) {
  FakeYtdlp fake(json{{"version", {{"steps", {{{"out", "2025.04.30\n"}}}}, {"exit", 0}}}});
  // The second round is the one that matters: an answer remembered anywhere would leave the count
  // at 1.
  for (std::size_t n = 1; n <= 2; ++n) {
    EXPECT_EQ(cached_version_run(fake.settings().ytdlp, "", seconds(20)),
              (VersionRun{0, "2025.04.30"}));
    EXPECT_EQ(fake.version_calls().size(), n);
  }
}

} // namespace
} // namespace tolvane::download
