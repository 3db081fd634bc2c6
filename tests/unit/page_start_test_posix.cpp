// The page's fonts here: the families Debian's font packages give, the two weights Noto Sans CJK
// SC has, and the desktop's grey antialiasing left to the desktop.
#include <string>

#include <gtest/gtest.h>

#include "bridge/page_start.h"

namespace tolvane::bridge {
namespace {

TEST(FontStyleSheetTest, NamesDebiansFamiliesAndTheirTwoWeights) {
  const std::string sheet = font_style_sheet(false);
  EXPECT_NE(sheet.find("--ui-font: \"Noto Sans CJK SC\", sans-serif, \"Noto Color Emoji\";"),
            std::string::npos)
      << sheet;
  EXPECT_NE(sheet.find("--w-medium: 400;"), std::string::npos) << sheet;
  EXPECT_NE(sheet.find("--w-semibold: 700;"), std::string::npos) << sheet;
}

TEST(FontStyleSheetTest, LeavesAntialiasingToADesktopThatDrawsGreyAlready) {
  EXPECT_NE(font_style_sheet(true).find("--ui-smoothing: auto;"), std::string::npos);
  // Subpixel or no antialiasing on the desktop: the page keeps asking for grey.
  EXPECT_EQ(font_style_sheet(false).find("--ui-smoothing"), std::string::npos);
}

} // namespace
} // namespace tolvane::bridge
