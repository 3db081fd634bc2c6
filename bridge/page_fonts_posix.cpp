// The families Debian's fonts give (fonts-noto-cjk, fonts-noto-color-emoji): Noto Sans CJK SC
// draws the Chinese and the Latin text, Noto Color Emoji the emoji. It has no medium or semibold
// face, so those weights are the regular and the bold one it draws them with anyway, and the page
// asks for two weights fewer. The monospace text names the same Chinese face after DejaVu Sans
// Mono: left to fontconfig's fallback, its Chinese would be drawn by the collection's Japanese face
// (Japanese forms, and a third CJK face of ~1 MiB open in the web process).
#include "bridge/page_start.h"

namespace tolvane::bridge {

std::string font_style_sheet(bool desktop_text_is_grey) {
  std::string sheet = ":root {\n"
                      "  --ui-font: \"Noto Sans CJK SC\", sans-serif, \"Noto Color Emoji\";\n"
                      "  --ui-mono: \"DejaVu Sans Mono\", \"Noto Sans CJK SC\", monospace;\n"
                      "  --w-medium: 400;\n"
                      "  --w-semibold: 700;\n";
  if (desktop_text_is_grey) {
    sheet += "  --ui-smoothing: auto;\n";
  }
  sheet += "}\n";
  return sheet;
}

} // namespace tolvane::bridge
