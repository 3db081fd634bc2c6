// What is checked on disk when a download is asked for: the chosen cookies.txt, and whether the
// folder takes a new file; each refusal in Chinese, naming the path and what to do.
#include "download/start_checks.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tolvane::download {
namespace {

namespace fs = std::filesystem;

class StartChecksTest : public testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tolvane-start-checks-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "a folder");
    std::ofstream(dir_ / "cookies.txt") << "# Netscape HTTP Cookie File\n";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_ / "cookies.txt", fs::perms::owner_all, ignored);
    fs::remove_all(dir_, ignored);
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

struct CookiesCase {
  const char* name;
  std::string browser;
  std::string file;           // under the test's folder; "" for none chosen
  std::string refusal_starts; // "" when the file is fine or not used
};

TEST_F(StartChecksTest, TheChosenCookiesFileMustBeThereAndAFile) {
  for (const CookiesCase& c : std::vector<CookiesCase>{
           {"none_chosen", "", "", ""},
           {"a_browser_instead", "firefox", "moved.txt", ""},
           {"there", "", "cookies.txt", ""},
           {"moved_away", "", "moved.txt", "找不到所选的 cookies.txt："},
           {"a_folder", "", "a folder", "所选的 cookies.txt 不是文件："},
       }) {
    DownloadChoices choices;
    choices.cookies_browser = c.browser;
    choices.cookies_file = c.file.empty() ? "" : at(c.file);
    const auto refusal = cookies_file_refusal(choices);
    if (c.refusal_starts.empty()) {
      EXPECT_FALSE(refusal.has_value()) << c.name << ": " << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal.has_value()) << c.name;
    EXPECT_EQ(refusal->rfind(c.refusal_starts, 0), 0u) << c.name << ": " << *refusal;
    // The path, and the way out: choose it again, or export it again.
    EXPECT_NE(refusal->find(choices.cookies_file), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("重新选择"), std::string::npos) << *refusal;
    EXPECT_NE(refusal->find("重新导出"), std::string::npos) << *refusal;
  }
}

TEST_F(StartChecksTest, AFolderThatTakesAFileIsLeftAsItWas) {
  EXPECT_FALSE(folder_write_refusal(at("a folder")).has_value());
  EXPECT_TRUE(fs::is_empty(dir_ / "a folder")) << "the check left its file behind";
}

TEST_F(StartChecksTest, AFolderThatTakesNoFileIsRefusedByName) {
  const std::string not_a_folder = at("cookies.txt");
  const auto refusal = folder_write_refusal(not_a_folder);
  ASSERT_TRUE(refusal.has_value());
  EXPECT_NE(refusal->find(not_a_folder), std::string::npos) << *refusal;
}

struct WriteErrorCase {
  int error;
  std::string starts;
};

TEST(WriteRefusalTest, SaysWhyTheFolderTakesNoFile) {
  for (const WriteErrorCase& c : std::vector<WriteErrorCase>{
           {EROFS, "保存文件夹在只读的磁盘上，无法写入：/媒体/光盘"},
           {EACCES, "没有写入保存文件夹的权限：/媒体/光盘"},
           {EPERM, "没有写入保存文件夹的权限：/媒体/光盘"},
           {ENOSPC, "保存文件夹所在的磁盘已满：/媒体/光盘"},
           {EIO, "无法在保存文件夹中写入文件：/媒体/光盘"},
       }) {
    const std::string said = write_refusal("/媒体/光盘", c.error);
    EXPECT_EQ(said.rfind(c.starts, 0), 0u) << c.error << ": " << said;
    EXPECT_NE(said.find("换一个保存文件夹"), std::string::npos) << said;
  }
}

} // namespace
} // namespace tolvane::download
