// The bookworm-backports entry that scripts/setup derives from the machine's APT sources: the
// real script (`--backports-entry`, which installs nothing) on source files in a folder of the
// test's own, found through APT_CONFIG as APT finds them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "download/process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// The APT sources of one imagined machine, and what the script must answer for them.
struct SourcesCase {
  const char* name;
  // Files under the folder that stands for /etc/apt: "sources.list", "sources.list.d/NAME".
  std::vector<std::pair<std::string, std::string>> files;
  // Exit status of the script: 1 when no usable bookworm mirror is found, 0 otherwise. 0 also
  // covers the row where backports are served already and no entry is printed, so only the output
  // tells these two apart.
  int status;
  // Standard output, with {dir} for that folder.
  std::string out;
};

void PrintTo(const SourcesCase& c, std::ostream* os) {
  *os << c.name;
}

// What setup writes, for the bookworm entry in origin (relative to the folder).
std::string entry(const std::string& origin, const std::string& uris,
                  const std::string& more = "") {
  // {dir} stays in the text because the folder does not exist yet when the table is built; the
  // test fills it in. The extra fields come last and must bring their own line ends. As the output
  // is compared as a whole, their order counts too: Architectures before Signed-By.
  return "# Written by Tolvane's scripts/setup: yt-dlp comes from bookworm-backports.\n"
         "# The mirror is the one of the bookworm entry in {dir}/" +
         origin +
         ".\n"
         "Types: deb\n"
         "URIs: " +
         uris +
         "\n"
         "Suites: bookworm-backports\n"
         "Components: main\n" +
         more;
}

// Serves both as a line in the source files and as a line expected in the entry, so a row that
// uses it twice checks that the field is carried over unchanged. It must stay above security and
// cases: these strings are built at startup in the order they are defined, and both of those read
// it.
const std::string key = "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n";

// Replaces each occurrence of from, which must not be empty: an empty text is found at every
// position and the loop would not end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains from is not
  // replaced again. In "setup: {dir}/" the match is at 7; with a folder name of 20 characters the
  // next search starts at 27.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class BackportsEntry : public testing::TestWithParam<SourcesCase> {};

// Lays out the row's files in a fresh folder, points APT at them, runs the script and compares its
// output and exit status.
TEST_P(BackportsEntry, ComesFromTheBookwormEntry) {
  const SourcesCase& c = GetParam();
  TempDir dir("tolvane-sources");
  // Stands for /etc/apt; this path, not that of the temporary folder above it, is what {dir} means
  // in the expected text.
  const fs::path etc = dir.path() / "etc";
  // Made for each row, even one that has only sources.list, because writing a file does not create
  // its folder: the stream would fail without a word and the script would see no source.
  fs::create_directories(etc / "sources.list.d");
  for (const auto& [name, text] : c.files) {
    // The stream is a temporary, so the file is closed at the end of the statement and complete
    // before the script starts. Binary mode keeps the bytes as the row gives them.
    std::ofstream(etc / name, std::ios::binary) << text;
  }
  const fs::path config = dir.path() / "apt.conf";
  // Both settings are needed: with only one of them, APT would still look for the other in its
  // usual place, and the result would depend on the machine running the test.
  std::ofstream(config) << "Dir::Etc::sourcelist \"" << (etc / "sources.list").string()
                        << "\";\nDir::Etc::sourceparts \"" << (etc / "sources.list.d").string()
                        << "\";\n";
  ::setenv("APT_CONFIG", config.c_str(), 1);
  // The variable belongs to the whole test process, so it is set just before this run and removed
  // right after it, ahead of the checks. The script's path is joined from two literals by the
  // compiler, which requires TOLVANE_SOURCE_DIR to be a string literal. The time limit keeps a
  // hanging script from holding up the suite.
  const auto run = download::run_captured(
      {"/bin/bash", TOLVANE_SOURCE_DIR "/scripts/setup", "--backports-entry"},
      std::chrono::seconds(60));
  ::unsetenv("APT_CONFIG");
  // The folder's real path is known only now, so {dir} is replaced here. The error output is added
  // to the message because a script that stopped early explains itself there.
  EXPECT_EQ(run.out, replace_all(c.out, "{dir}", etc.string())) << run.err_tail;
  EXPECT_EQ(run.status, c.status) << run.err_tail;
  // The message is checked only for rows that must fail. There it has to be the entire error
  // output, line end included, so a stray warning from the script would fail the row as well.
  if (c.status != 0) {
    EXPECT_EQ(run.err_tail, "setup: no APT source serves bookworm from a mirror\n");
  }
}

// A stanza that must be passed over, since its suite is bookworm-security and not bookworm itself.
// It ends with a line end but no blank line; rows add "\n" after it, as otherwise the next
// stanza's fields would run on as part of this one.
const std::string security = "Types: deb\n"
                             "URIs: http://security.mirror.invalid/debian-security\n"
                             "Suites: bookworm-security\n"
                             "Components: main\n" +
                             key;

// The first enabled deb entry whose suites include exactly bookworm wins; bookworm-updates alone
// does not count. sources.list is read before its folder, and the folder by name: a.list beats
// b.sources although the row lists it second, and 0.sources.disabled is skipped for its ending. CD
// addresses are dropped from the URIs, and an entry with nothing else is no mirror. One-line
// options become fields, with arch=amd64,arm64 turning into "Architectures: amd64 arm64".
const SourcesCase cases[] = {
    // deb822 files
    {"deb822_the_bookworm_stanza_not_security",
     {{"sources.list.d/debian.sources", security + "\n" +
                                            "Types: deb\n"
                                            "# a comment inside\n"
                                            "URIs: http://mirror.invalid/debian\n"
                                            "Suites: bookworm bookworm-updates\n"
                                            "Components: main contrib\n" +
                                            key}},
     0,
     entry("sources.list.d/debian.sources", "http://mirror.invalid/debian", key)},
    {"deb822_disabled_and_source_only_stanzas_skipped",
     {{"sources.list.d/debian.sources", "Enabled: no\n"
                                        "Types: deb\n"
                                        "URIs: http://off.mirror.invalid/debian\n"
                                        "Suites: bookworm\n"
                                        "\n"
                                        "Types: deb-src\n"
                                        "URIs: http://src.mirror.invalid/debian\n"
                                        "Suites: bookworm\n"
                                        "\n"
                                        "Enabled: false\n"
                                        "Types: deb\n"
                                        "URIs: http://false.mirror.invalid/debian\n"
                                        "Suites: bookworm\n"
                                        "\n"
                                        "Types: deb deb-src\n"
                                        "URIs: http://on.mirror.invalid/debian\n"
                                        "Suites: bookworm\n"}},
     0,
     entry("sources.list.d/debian.sources", "http://on.mirror.invalid/debian")},
    {"deb822_field_names_in_any_case_and_several_uris_without_the_cd",
     {{"sources.list.d/debian.sources",
       "types: deb\n"
       "uris: cdrom:[Debian GNU/Linux 12]/ mirror+file:///etc/apt/mirrors/debian.list "
       "http://second.mirror.invalid/debian\n"
       "SUITES: bookworm\n"
       "architectures: amd64 i386\n"}},
     0,
     entry("sources.list.d/debian.sources",
           "mirror+file:///etc/apt/mirrors/debian.list http://second.mirror.invalid/debian",
           "Architectures: amd64 i386\n")},
    {"deb822_embedded_key_kept_line_by_line",
     {{"sources.list.d/debian.sources",
       "Types: deb\n"
       "URIs: http://mirror.invalid/debian\n"
       "Suites: bookworm\n"
       "Signed-By:\n"
       " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
       " .\n"
       " mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gz\n"
       " -----END PGP PUBLIC KEY BLOCK-----\n"
       "\n"}},
     0,
     entry("sources.list.d/debian.sources", "http://mirror.invalid/debian",
           "Signed-By:\n"
           " -----BEGIN PGP PUBLIC KEY BLOCK-----\n"
           " .\n"
           " mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gz\n"
           " -----END PGP PUBLIC KEY BLOCK-----\n")},
    {"deb822_cd_only_is_no_mirror",
     {{"sources.list.d/cd.sources", "Types: deb\n"
                                    "URIs: cdrom:[Debian GNU/Linux 12]/\n"
                                    "Suites: bookworm\n"}},
     1,
     ""},

    // one-line files
    {"one_line_options_carried_over",
     {{"sources.list", "# deb http://commented.mirror.invalid/debian bookworm main\n"
                       "deb-src http://src.mirror.invalid/debian bookworm main\n"
                       "deb cdrom:[Debian GNU/Linux 12]/ bookworm main\n"
                       "  deb [ arch=amd64,arm64 signed-by=/usr/share/keyrings/debian-archive-"
                       "keyring.gpg ] http://mirror.invalid/debian/ bookworm main contrib # ok\n"}},
     0,
     entry("sources.list", "http://mirror.invalid/debian/", "Architectures: amd64 arm64\n" + key)},
    {"one_line_without_options",
     {{"sources.list.d/mirror.list", "deb http://mirror.invalid/debian bookworm-updates main\n"
                                     "deb\thttp://plain.mirror.invalid/debian\tbookworm\tmain\n"}},
     0,
     entry("sources.list.d/mirror.list", "http://plain.mirror.invalid/debian")},

    // which file wins
    {"sources_list_before_its_folder",
     {{"sources.list.d/a.list", "deb http://later.mirror.invalid/debian bookworm main\n"},
      {"sources.list", "deb http://first.mirror.invalid/debian bookworm main\n"}},
     0,
     entry("sources.list", "http://first.mirror.invalid/debian")},
    {"folder_in_name_order",
     {{"sources.list.d/b.sources", "Types: deb\n"
                                   "URIs: http://b.mirror.invalid/debian\n"
                                   "Suites: bookworm\n"},
      {"sources.list.d/a.list", "deb http://a.mirror.invalid/debian bookworm main\n"},
      {"sources.list.d/0.sources.disabled", "Types: deb\n"
                                            "URIs: http://off.mirror.invalid/debian\n"
                                            "Suites: bookworm\n"}},
     0,
     entry("sources.list.d/a.list", "http://a.mirror.invalid/debian")},
    {"backports_served_already",
     {{"sources.list.d/debian.sources", "Types: deb\n"
                                        "URIs: http://mirror.invalid/debian\n"
                                        "Suites: bookworm bookworm-backports\n"}},
     0,
     "setup: {dir}/sources.list.d/debian.sources serves bookworm-backports already\n"},
    {"own_entry_is_not_the_machines",
     {{"sources.list.d/tolvane-bookworm-backports.sources",
       "Types: deb\n"
       "URIs: http://old.mirror.invalid/debian\n"
       "Suites: bookworm-backports\n"},
      {"sources.list.d/debian.sources", "Types: deb\n"
                                        "URIs: http://mirror.invalid/debian\n"
                                        "Suites: bookworm\n"}},
     0,
     entry("sources.list.d/debian.sources", "http://mirror.invalid/debian")},
    {"no_bookworm_entry",
     {{"sources.list.d/debian.sources", security + "\n" +
                                            "Types: deb\n"
                                            "URIs: http://mirror.invalid/debian\n"
                                            "Suites: bookworm-updates trixie\n"}},
     1,
     ""},
};

// The row's name ends the test's name, so a failure tells at once which layout of sources was
// misread.
INSTANTIATE_TEST_SUITE_P(Sources, BackportsEntry, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane
