// The folder rule: what a typed folder means, what is refused, and where the chooser opens.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "download/folders.h"
#include "support/temp_dir.h"
#include "text/path_utf8.h"

namespace {

namespace fs = std::filesystem;
using tolvane::download::chooser_start;
using tolvane::download::settle_folder;
using tolvane::download::usable_default_folder;
using tolvane::testing_support::TempDir;

// The table is written in POSIX paths; the Windows build has none of its cases.
#ifndef _WIN32
TEST(FolderRule, TypedFoldersMeanOneAbsoluteFolderOrAreRefused) {
  struct Case {
    std::string typed;
    std::string home;
    std::string folder;  // expected, when accepted
    std::string refusal; // a part of the message, when refused
  };
  const std::string def = "/srv/默认";
  const std::vector<Case> cases = {
      {"", "/home/u", def, ""},
      {" \u3000\t", "/home/u", def, ""},
      {"  /tmp/a b  ", "/home/u", "/tmp/a b", ""},
      {"~", "/home/u", "/home/u", ""},
      {"~/", "/home/u", "/home/u", ""},
      {"~/Videos", "/home/u", "/home/u/Videos", ""},
      {" ~/视频/B站 ", "/home/u", "/home/u/视频/B站", ""},
      {"~//x", "/home/u", "/home/u/x", ""},
      {"~", "/", "/", ""},
      {"Videos", "/home/u", "", "完整路径"},
      {"./~/Videos", "/home/u", "", "完整路径"},
      {"~other/x", "/home/u", "", "完整路径"}, // another user's home is not guessed
      {"..", "/home/u", "", "完整路径"},
      {"~/x", "", "", "主文件夹"}, // home unknown: said so, not written somewhere else
  };
  for (const Case& c : cases) {
    const auto settled = settle_folder(c.typed, def, c.home);
    if (c.refusal.empty()) {
      EXPECT_TRUE(settled.ok()) << c.typed << ": " << settled.refusal;
      EXPECT_EQ(settled.folder, c.folder) << c.typed;
    } else {
      EXPECT_FALSE(settled.ok()) << c.typed << " gave " << settled.folder;
      EXPECT_NE(settled.refusal.find(c.refusal), std::string::npos) << settled.refusal;
      EXPECT_NE(settled.refusal.find(std::string(c.typed.substr(0, 2))), std::string::npos)
          << "the message names what was typed: " << settled.refusal;
    }
  }
  // The default folder follows the same rule.
  EXPECT_EQ(settle_folder("", "~/Desktop/B站下载", "/home/u").folder, "/home/u/Desktop/B站下载");
}
#endif

TEST(FolderRule, ChooserOpensOnTheTypedFolderElseTheDefaultElseItsNearestParent) {
  const fs::path root = fs::temp_directory_path() / ("tolvane-chooser-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "home" / "typed");
  fs::create_directories(root / "default");
  fs::create_directories(root / "parent");
  const std::string home = (root / "home").string();
  struct Case {
    std::string typed;
    fs::path default_out;
    fs::path expected;
  };
  const std::vector<Case> cases = {
      {(root / "home" / "typed").string(), root / "default", root / "home" / "typed"},
      {"~/typed", root / "default", root / "home" / "typed"},
      {"", root / "default", root / "default"},
      {(root / "missing").string(), root / "default", root / "default"},
      {"relative/typed", root / "default", root / "default"},
      {"", root / "parent" / "not" / "yet", root / "parent"},
      {(root / "missing").string(), root / "parent" / "not" / "yet", root / "parent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chooser_start(c.typed, c.default_out.string(), home), c.expected.string())
        << "typed '" << c.typed << "', default " << c.default_out;
  }
  // A file is not a folder to start in.
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(chooser_start((root / "file").string(), (root / "default").string(), home),
            (root / "default").string());
  fs::remove_all(root);
}

// A build's default folder names a folder of the machine it was made for; where its parent is
// missing here, the user's own desktop holds a folder of the same name.
TEST(FolderRule, DefaultFolderIsTheConfiguredOneWhereItsParentIsElseOnTheDesktop) {
  const TempDir root("tolvane-default");
  for (const char* folder : {"盘/Desktop", "home/Desktop", "bare home"}) {
    fs::create_directories(tolvane::text::path_from_utf8(root.utf8(folder)));
  }
  const std::string desktop = root.utf8("我的 桌面");
  const std::string on_desktop = root.utf8("我的 桌面/B站下载");
  const std::string home = root.utf8("home");
  struct Case {
    std::string configured;
    std::string desktop;
    std::string home;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {root.utf8("盘/Desktop/B站下载"), desktop, home, root.utf8("盘/Desktop/B站下载")},
      {root.utf8("盘/Desktop"), desktop, home, root.utf8("盘/Desktop")},
      {root.utf8("无/Users/qorvel/Desktop/B站下载"), desktop, home, on_desktop},
      {root.utf8("无/Users/qorvel/Desktop/B站下载"), "", home,
       root.utf8("无/Users/qorvel/Desktop/B站下载")},
      {"~/Desktop/B站下载", desktop, home, "~/Desktop/B站下载"},
      {"~/Desktop/B站下载", desktop, root.utf8("bare home"), on_desktop},
      {"~/Desktop/B站下载", desktop, "",
       "~/Desktop/B站下载"},                 // home unknown: refused later, as typed
      {"B站下载", desktop, home, "B站下载"}, // relative: refused later, as typed
  };
  for (const Case& c : cases) {
    const auto same_path = [](const std::string& utf8) {
      return tolvane::text::path_from_utf8(utf8).lexically_normal();
    };
    EXPECT_EQ(same_path(usable_default_folder(c.configured, c.desktop, c.home)),
              same_path(c.expected))
        << "configured " << c.configured << ", home " << c.home << ", desktop " << c.desktop;
  }
}

} // namespace
