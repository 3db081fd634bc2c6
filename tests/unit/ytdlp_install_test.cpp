// Which yt-dlp 自动 takes, how the one in use was installed, and what the user is offered to bring
// it up to date, on either platform (the rules are pure: both tables run everywhere).
#include "download/ytdlp_install.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::download {
namespace {

using Place = YtdlpPlace;

// The places are plain strings handed in, so the test touches no disk and no environment. A folder
// gives a candidate by having the program's name appended; the last two fields are whole paths
// already.
TEST(YtdlpCandidates, PosixLooksBesideTheProgramThenUserInstallsThenTheBuildsPathThenPath) {
  const PosixPlaces places{"/opt/tolvane", "/home/u", "/home/u/.local/share/tolvane",
                           "/usr/bin/yt-dlp", "/home/u/.local/bin/yt-dlp"};
  // Four entries come from five places. Comparing whole vectors checks paths, labels and order
  // together, so the dropped double must also have kept user_install and not become search_path.
  EXPECT_EQ(posix_ytdlp_candidates(places),
            (std::vector<YtdlpCandidate>{
                {"/opt/tolvane/yt-dlp", Place::beside_program},
                {"/home/u/.local/bin/yt-dlp", Place::user_install},
                {"/home/u/.local/share/tolvane/yt-dlp", Place::data_folder},
                {"/usr/bin/yt-dlp", Place::configured},
            }))
      << "PATH's answer is ~/.local/bin/yt-dlp again: kept at its first place";
  // An empty place gives no candidate. Without that rule an empty folder would turn into "/yt-dlp"
  // or a relative path.
  EXPECT_EQ(posix_ytdlp_candidates({"", "", "", "/usr/bin/yt-dlp", ""}),
            (std::vector<YtdlpCandidate>{{"/usr/bin/yt-dlp", Place::configured}}));
}

// Unlike the POSIX test, PATH's answer here matches no earlier place, so it stays, last and
// labelled search_path.
TEST(YtdlpCandidates, WindowsLooksBesideTheProgramThenWingetPipPipxThenTheBuildsPathThenPath) {
  // The Python folders go in as 39, then 312, and must come out newest first. A descending sort by
  // text would fail here: "Python39" sorts above "Python312" because "9" is greater than "1".
  const WindowsPlaces places{"C:\\Apps\\Tolvane",
                             "C:\\Users\\u\\AppData\\Local",
                             {"C:\\Users\\u\\AppData\\Roaming\\Python\\Python39",
                              "C:\\Users\\u\\AppData\\Roaming\\Python\\Python312"},
                             "C:\\Users\\u",
                             "C:\\Users\\u\\AppData\\Roaming\\Tolvane",
                             "C:\\Tools\\yt-dlp.exe",
                             "C:\\Windows\\yt-dlp.exe"};
  EXPECT_EQ(windows_ytdlp_candidates(places),
            (std::vector<YtdlpCandidate>{
                {"C:\\Apps\\Tolvane\\yt-dlp.exe", Place::beside_program},
                {"C:\\Users\\u\\AppData\\Local\\Microsoft\\WinGet\\Links\\yt-dlp.exe",
                 Place::user_install},
                {"C:\\Users\\u\\AppData\\Roaming\\Python\\Python312\\Scripts\\yt-dlp.exe",
                 Place::user_install},
                {"C:\\Users\\u\\AppData\\Roaming\\Python\\Python39\\Scripts\\yt-dlp.exe",
                 Place::user_install},
                {"C:\\Users\\u\\.local\\bin\\yt-dlp.exe", Place::user_install},
                {"C:\\Users\\u\\AppData\\Roaming\\Tolvane\\yt-dlp.exe", Place::data_folder},
                {"C:\\Tools\\yt-dlp.exe", Place::configured},
                {"C:\\Windows\\yt-dlp.exe", Place::search_path},
            }));
}

// An answer from a candidate that started and printed this version. Any text will do, which is how
// "my-build" gets into the table.
VersionAnswer runs(const char* version) {
  return {VersionAnswer::State::runs, version};
}
const VersionAnswer missing{VersionAnswer::State::missing, ""};
const VersionAnswer broken{VersionAnswer::State::broken, ""};

// One row: the candidates with what each answers, and the path that must win.
struct ChoiceCase {
  const char* name;
  // Order matters: it is the order of asking and it settles ties. Paths must differ within a row,
  // because the test looks the answers up by path and a repeated one would overwrite the first.
  std::vector<std::pair<YtdlpCandidate, VersionAnswer>> found;
  std::string chosen; // "" for none at all
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChoiceCase. With it a failing row shows its name instead of a dump of bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.name;
}

class ChooseNewestTest : public testing::TestWithParam<ChoiceCase> {};

// Splits a row into the list that choose_newest gets and a map that answers in place of real
// programs. No yt-dlp is started, so the result depends on the row alone.
TEST_P(ChooseNewestTest, TakesTheNewestThatRuns) {
  std::vector<YtdlpCandidate> candidates;
  std::map<std::string, VersionAnswer> answers;
  for (const auto& [candidate, answer] : GetParam().found) {
    candidates.push_back(candidate);
    answers[candidate.path] = answer;
  }
  std::vector<std::string> asked;
  // Records each question before answering it. at() throws for a path that is not in the row, so a
  // made-up path fails the test instead of getting an empty answer.
  const auto choice = choose_newest(candidates, [&](const std::string& path) {
    asked.push_back(path);
    return answers.at(path);
  });
  // No choice at all is compared as "". That differs from a choice that does not run: with only
  // broken or missing candidates a path is still named.
  EXPECT_EQ(choice ? choice->candidate.path : "", GetParam().chosen);
  // The choice must carry its own candidate's answer, also when that is missing or broken. The
  // check sits inside the if because "" is no key of the map.
  if (choice) {
    EXPECT_EQ(choice->answer, answers.at(GetParam().chosen));
  }
  // Comparing the two lists rules out stopping at the first candidate that runs: in NewestOfThree
  // the first one runs, yet the third wins.
  std::vector<std::string> each;
  for (const auto& c : candidates) {
    each.push_back(c.path);
  }
  EXPECT_EQ(asked, each) << "each candidate is asked once, in order";
}

const YtdlpCandidate beside{"/p/yt-dlp", Place::beside_program};
const YtdlpCandidate user{"/h/.local/bin/yt-dlp", Place::user_install};
// The label matters more than the position when nothing runs: this one is then named even from
// second place, and only without it does the first candidate stand in.
const YtdlpCandidate built{"/usr/bin/yt-dlp", Place::configured};
const YtdlpCandidate on_path{"/usr/local/bin/yt-dlp", Place::search_path};

// Only the date part of a version decides: 2025.11.12 and 2025.11.12.232839 tie, and the earlier
// candidate wins. A version without a date ranks below 2023.03.04 but still beats a candidate that
// does not run.
INSTANTIATE_TEST_SUITE_P(
    Candidates, ChooseNewestTest,
    testing::Values(ChoiceCase{"NewestOfThree",
                               {{user, runs("2025.11.12")},
                                {built, runs("2025.04.30")},
                                {on_path, runs("2026.01.02")}},
                               on_path.path},
                    ChoiceCase{"TieGoesToTheFirst",
                               {{user, runs("2025.11.12")}, {built, runs("2025.11.12.1")}},
                               user.path},
                    ChoiceCase{"NightlyOfTheSameDayIsNoNewer",
                               {{beside, runs("2025.11.12")}, {user, runs("2025.11.12.232839")}},
                               beside.path},
                    ChoiceCase{"AnOwnBuildCountsOlderThanADatedOne",
                               {{beside, runs("my-build")}, {built, runs("2023.03.04")}},
                               built.path},
                    ChoiceCase{"AnOwnBuildAloneIsTaken",
                               {{beside, runs("my-build")}, {built, missing}},
                               beside.path},
                    ChoiceCase{"BrokenAndMissingAreSkipped",
                               {{beside, broken}, {user, missing}, {built, runs("2025.04.30")}},
                               built.path},
                    ChoiceCase{"NoneRunsNamesTheBuildsPath",
                               {{user, broken}, {built, missing}, {on_path, broken}},
                               built.path},
                    ChoiceCase{"NoneRunsAndNoBuildsPathNamesTheFirst",
                               {{user, missing}, {on_path, broken}},
                               user.path},
                    ChoiceCase{"NothingToAsk", {}, ""}));

// One row: the facts gathered about an install, and the kind they must lead to.
struct KindCase {
  const char* name;
  InstallFacts facts;
  InstallKind kind;
};

void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

class ClassifyInstallTest : public testing::TestWithParam<KindCase> {};

TEST_P(ClassifyInstallTest, TellsHowItWasInstalled) {
  EXPECT_EQ(classify_install(GetParam().facts), GetParam().kind);
}

// The path is where the program was found, resolved is where its links lead. Three bools follow in
// a row, so mind their order: in PipxLink "false, true" means not packaged but writable. The
// defaults describe a file that no package owns and the user cannot replace.
InstallFacts posix(const char* path, const char* resolved, FileForm form, bool packaged = false,
                   bool writable = false, bool user_site = false) {
  return {path, resolved, "/home/u", "", packaged, writable, user_site, form, false};
}

// The path serves as its own resolved form, and nothing is packaged. Writable defaults to true
// here, the opposite of posix(), so a read-only file has to say so.
InstallFacts win(const char* path, FileForm form, bool writable = true, bool user_site = false) {
  return {path, path, "C:\\Users\\u", "C:\\Users\\u\\AppData\\Local", false, writable, user_site,
          form, true};
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClassifyInstallTest,
    testing::Values(
        KindCase{"DebianPackage",
                 posix("/usr/bin/yt-dlp", "/usr/bin/yt-dlp", FileForm::script, true),
                 InstallKind::debian_package},
        KindCase{"PipxLink",
                 posix("/home/u/.local/bin/yt-dlp",
                       "/home/u/.local/share/pipx/venvs/yt-dlp/bin/yt-dlp", FileForm::script, false,
                       true),
                 InstallKind::pipx},
        KindCase{"PipxVenvItself",
                 posix("/home/u/.local/share/pipx/venvs/yt-dlp/bin/yt-dlp",
                       "/home/u/.local/share/pipx/venvs/yt-dlp/bin/yt-dlp", FileForm::script),
                 InstallKind::pipx},
        KindCase{"AnotherPipxVenvIsNotIt",
                 posix("/home/u/.local/bin/yt-dlp",
                       "/home/u/.local/share/pipx/venvs/yt-dlp-nightly/bin/yt-dlp",
                       FileForm::script, false, true),
                 InstallKind::unknown},
        KindCase{"PipUser",
                 posix("/home/u/.local/bin/yt-dlp", "/home/u/.local/bin/yt-dlp", FileForm::script,
                       false, true, true),
                 InstallKind::pip_user},
        KindCase{"AScriptInLocalBinWithoutTheModuleIsUnknown",
                 posix("/home/u/.local/bin/yt-dlp", "/home/u/.local/bin/yt-dlp", FileForm::script,
                       false, true, false),
                 InstallKind::unknown},
        KindCase{"ZipappInTheDataFolder",
                 posix("/home/u/.local/share/tolvane/yt-dlp", "/home/u/.local/share/tolvane/yt-dlp",
                       FileForm::zipapp, false, true),
                 InstallKind::standalone},
        KindCase{"BinaryBesideTheProgram",
                 posix("/opt/t/yt-dlp", "/opt/t/yt-dlp", FileForm::binary, false, true),
                 InstallKind::standalone},
        KindCase{"AReleaseFileTheUserCannotReplace",
                 posix("/usr/local/bin/yt-dlp", "/usr/local/bin/yt-dlp", FileForm::zipapp),
                 InstallKind::unknown},
        KindCase{"AScriptElsewhere",
                 posix("/usr/local/bin/yt-dlp", "/usr/local/bin/yt-dlp", FileForm::script),
                 InstallKind::unknown},
        KindCase{"Winget",
                 win("c:\\users\\u\\appdata\\local\\Microsoft\\WinGet\\Links\\yt-dlp.exe",
                     FileForm::binary),
                 InstallKind::winget},
        KindCase{"PipUserOnWindows",
                 win("C:\\Users\\u\\AppData\\Roaming\\Python\\Python312\\Scripts\\yt-dlp.exe",
                     FileForm::binary, true, true),
                 InstallKind::pip_user},
        KindCase{"PipxOnWindows", win("C:\\Users\\u\\.local\\bin\\yt-dlp.exe", FileForm::binary),
                 InstallKind::pipx},
        KindCase{"StandaloneExeOnWindows", win("D:\\Tools\\yt-dlp.exe", FileForm::binary),
                 InstallKind::standalone},
        KindCase{"ReadOnlyExeOnWindows",
                 win("C:\\Program Files\\yt-dlp.exe", FileForm::binary, false),
                 InstallKind::unknown}));

struct FormCase {
  std::string head;
  FileForm form;
};

// Judges by the first bytes alone. A zipapp needs both the "#!" line and the PK bytes after it:
// the line alone makes a script, and PK alone or an empty head stays unknown.
TEST(FileForm, TellsReleaseFilesFromScripts) {
  // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
  // the E of ELF is one.
  const std::vector<FormCase> cases{
      {"#!/usr/bin/env python3\nPK\x03\x04rest", FileForm::zipapp},
      {"#!/usr/bin/python3\n# -*- coding: utf-8 -*-\nimport re\n", FileForm::script},
      {"#!/bin/sh\n", FileForm::script},
      {std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       FileForm::binary},
      {"MZ\x90", FileForm::binary},
      {"PK\x03\x04", FileForm::unknown},
      {"", FileForm::unknown},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each wrong head.
  for (const FormCase& c : cases) {
    EXPECT_EQ(file_form(c.head), c.form) << c.head;
  }
}

// Feeds in the text of apt's policy report. A candidate counts only when something is installed
// and the two versions differ.
TEST(AptPolicy, ANewerCandidateIsFoundAndTheUpstreamVersionRead) {
  const std::string current = "yt-dlp:\n  Installed: 2025.04.30-1~bpo12+1\n"
                              "  Candidate: 2025.04.30-1~bpo12+1\n  Version table:\n";
  const std::string newer = "yt-dlp:\n  Installed: 2023.03.04-1\n"
                            "  Candidate: 2025.04.30-1~bpo12+1\n";
  EXPECT_EQ(apt_newer_candidate(current), std::nullopt);
  EXPECT_EQ(apt_newer_candidate(newer), "2025.04.30-1~bpo12+1");
  // Nothing installed means nothing to upgrade, although a candidate is listed.
  EXPECT_EQ(apt_newer_candidate("yt-dlp:\n  Installed: (none)\n  Candidate: 2023.03.04-1\n"),
            std::nullopt);
  EXPECT_EQ(apt_newer_candidate(""), std::nullopt);
  // The Debian revision goes, from the "-" on. The next line also loses the epoch "1:" in front
  // and the "+dfsg" mark; a bare version comes back unchanged.
  EXPECT_EQ(upstream_version("2025.04.30-1~bpo12+1"), "2025.04.30");
  EXPECT_EQ(upstream_version("1:2024.12.06+dfsg-1"), "2024.12.06");
  EXPECT_EQ(upstream_version("2023.03.04"), "2023.03.04");
}

// One row: an install with its platform, and the plan it must get. In each row either updater or
// command is filled, not both.
struct PlanCase {
  const char* name;
  InstallKind kind;
  // The version apt offers beyond the installed one, or nothing. Only the Debian rows set or
  // depend on it.
  std::optional<std::string> newer;
  bool windows;
  // An argument list, one element per argument, whereas command is a single line for a shell and
  // may hold "&&".
  std::vector<std::string> updater;
  std::string command;
  bool at_newest;
};

void PrintTo(const PlanCase& c, std::ostream* os) {
  *os << c.name;
}

class UpdatePlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(UpdatePlanTest, OffersWhatFitsTheInstall) {
  const PlanCase& c = GetParam();
  // The path is arbitrary and need not exist. It comes back only in the standalone plans, which
  // call that very file with -U.
  const UpdatePlan plan = update_plan(c.kind, "/x/yt-dlp", c.newer, c.windows);
  EXPECT_EQ(plan.updater, c.updater);
  EXPECT_EQ(plan.command, c.command);
  EXPECT_EQ(plan.at_newest_reachable, c.at_newest);
  // The wording of the advice is left free: it must not be empty, and the loop below names what it
  // may not contain.
  EXPECT_FALSE(plan.advice.empty());
  // Never the other platform's tools, and never an install of what is there.
  for (const std::string& text : {plan.advice, plan.command}) {
    // A plain substring search, so even a word such as "adapt" in the Windows advice would fail
    // here.
    EXPECT_EQ(text.find(c.windows ? "apt" : "winget"), std::string::npos) << text;
    EXPECT_EQ(text.find("TOLVANE_YTDLP"), std::string::npos) << text;
    // The exact phrase matters: "apt install pipx && pipx install yt-dlp" and "apt install
    // --only-upgrade yt-dlp" both pass, since neither has yt-dlp right after "apt install".
    if (c.kind == InstallKind::debian_package) {
      EXPECT_EQ(text.find("apt install yt-dlp"), std::string::npos) << text;
      EXPECT_EQ(text.find("bookworm-backports"), std::string::npos) << text;
    }
    if (c.kind == InstallKind::pipx) {
      EXPECT_EQ(text.find("pipx install"), std::string::npos) << text;
    }
  }
}

const std::optional<std::string> none;
// A full package version, revision included. Its presence is what changes the Debian plan; the
// expected command does not repeat it.
const std::optional<std::string> newer_pkg = "2025.10.22-1~bpo12+1";

// The Debian rows show the turn: with nothing newer in apt the plan moves to pipx and at_newest is
// true; with a newer package it stays with apt and at_newest is false. Pip is started through
// python3 on Linux and py on Windows. An unknown install gets a command for a fresh install, as
// there is no known way to upgrade it.
INSTANTIATE_TEST_SUITE_P(
    Plans, UpdatePlanTest,
    testing::Values(
        PlanCase{"DebianCurrent",
                 InstallKind::debian_package,
                 none,
                 false,
                 {},
                 "sudo apt install pipx && pipx install yt-dlp",
                 true},
        PlanCase{"DebianNewerInItsSources",
                 InstallKind::debian_package,
                 newer_pkg,
                 false,
                 {},
                 "sudo apt install --only-upgrade yt-dlp",
                 false},
        PlanCase{"Pipx", InstallKind::pipx, none, false, {"pipx", "upgrade", "yt-dlp"}, "", false},
        PlanCase{"PipxOnWindows",
                 InstallKind::pipx,
                 none,
                 true,
                 {"pipx", "upgrade", "yt-dlp"},
                 "",
                 false},
        PlanCase{"PipUser",
                 InstallKind::pip_user,
                 none,
                 false,
                 {"python3", "-m", "pip", "install", "--user", "-U", "yt-dlp"},
                 "",
                 false},
        PlanCase{"PipUserOnWindows",
                 InstallKind::pip_user,
                 none,
                 true,
                 {"py", "-m", "pip", "install", "--user", "-U", "yt-dlp"},
                 "",
                 false},
        PlanCase{
            "Standalone", InstallKind::standalone, none, false, {"/x/yt-dlp", "-U"}, "", false},
        PlanCase{"StandaloneOnWindows",
                 InstallKind::standalone,
                 none,
                 true,
                 {"/x/yt-dlp", "-U"},
                 "",
                 false},
        PlanCase{
            "Winget", InstallKind::winget, none, true, {}, "winget upgrade yt-dlp.yt-dlp", false},
        PlanCase{
            "UnknownOnLinux", InstallKind::unknown, none, false, {}, "pipx install yt-dlp", false},
        PlanCase{"UnknownOnWindows",
                 InstallKind::unknown,
                 none,
                 true,
                 {},
                 "winget install yt-dlp.yt-dlp",
                 false}));

} // namespace
} // namespace tolvane::download
