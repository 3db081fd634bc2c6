// The build's default folder on a Windows machine without its drive: the user's own Desktop
// (as the shell names it) holds B站下载 instead.
#include <string>

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

#include "download/folders.h"
#include "text/path_utf8.h"

namespace {

std::string desktop_folder() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_Desktop, KF_FLAG_CREATE, nullptr, &path))) {
    folder = tolvane::text::utf8_from_path(std::filesystem::path(path));
  }
  ::CoTaskMemFree(path);
  return folder;
}

// A drive letter this machine has no drive for, from the end of the alphabet.
char missing_drive() {
  const DWORD drives = ::GetLogicalDrives();
  for (char letter = 'Y'; letter > 'C'; --letter) {
    if ((drives & (1u << (letter - 'A'))) == 0) {
      return letter;
    }
  }
  return 0;
}

TEST(FolderRuleWindows, ABuildsDefaultOnADriveThisMachineLacksGoesToTheUsersDesktop) {
  const std::string desktop = desktop_folder();
  ASSERT_FALSE(desktop.empty()) << "the shell names no Desktop";
  const char drive = missing_drive();
  ASSERT_NE(drive, 0) << "every drive letter is taken";
  const std::string configured = std::string(1, drive) + R"(:\Users\qorvel\Desktop\B站下载)";
  EXPECT_EQ(tolvane::download::usable_default_folder(configured, desktop, ""),
            desktop + R"(\B站下载)");
  // On a machine where that folder's parent is there, the build's default stays.
  const std::string present = desktop + R"(\B站下载)";
  EXPECT_EQ(tolvane::download::usable_default_folder(present, R"(C:\elsewhere)", ""), present);
}

} // namespace
