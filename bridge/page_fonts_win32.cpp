// Windows's own families: Segoe UI for the Latin text, Microsoft YaHei for the Chinese, Segoe UI
// Emoji for the emoji; both have semibold faces, so the page's weights stay as designed. The web
// view there draws text as the system does whatever the page asks.
#include "bridge/page_start.h"

namespace tolvane::bridge {

std::string font_style_sheet(bool) {
  return ":root {\n"
         "  --ui-font: \"Segoe UI\", \"Microsoft YaHei\", sans-serif, \"Segoe UI Emoji\";\n"
         "  --ui-mono: Consolas, monospace;\n"
         "}\n";
}

} // namespace tolvane::bridge
