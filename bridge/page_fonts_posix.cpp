// The families Debian's fonts give (fonts-noto-cjk, fonts-noto-color-emoji): Noto Sans CJK SC
// draws the Chinese and the Latin text, Noto Color Emoji the emoji. It has no medium or semibold
// face, so those weights are the regular and the bold one it draws them with anyway, and the page
// asks for two weights fewer.
#include "bridge/page_start.h"

namespace tolvane::bridge {

std::string_view font_style_sheet() {
  return ":root {\n"
         "  --ui-font: \"Noto Sans CJK SC\", sans-serif, \"Noto Color Emoji\";\n"
         "  --ui-mono: \"DejaVu Sans Mono\", monospace;\n"
         "  --w-medium: 400;\n"
         "  --w-semibold: 700;\n"
         "}\n";
}

} // namespace tolvane::bridge
