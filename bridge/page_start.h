// What the page is given before its own script runs, so that its first frame is the finished one:
// the font families of this platform, and the top of the history.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvane::bridge {

// The global the start history is put in; the page takes it once.
inline constexpr std::string_view start_history_global = "__tolvaneStartHistory";

// Enough entries to fill the history card of a window as tall as a large screen.
inline constexpr std::size_t start_history_rows = 40;

// A script that sets window.__tolvaneStartHistory to {total, entries}: the first rows entries of
// history (an array as loadHistory gives it; anything else counts as empty) and the length of the
// whole list. The page still asks for the whole list with loadHistory; this only lets it draw the
// rows it shows first without waiting for the answer.
std::string start_history_script(const nlohmann::ordered_json& history,
                                 std::size_t rows = start_history_rows);
// The same from the top entries alone and the whole list's length.
std::string start_history_script(const nlohmann::ordered_json& top, std::size_t total,
                                 std::size_t rows);

// A user style sheet naming the font families and weights the page's text is drawn with here
// (platform files: page_fonts_posix.cpp, page_fonts_win32.cpp). The page's own defaults name the
// families of every platform, and each family that is not installed is looked up again for every
// size and weight the page uses. desktop_text_is_grey: the desktop draws text with grey
// antialiasing (not subpixel, not none), as the page asks for, so the page need not ask.
std::string font_style_sheet(bool desktop_text_is_grey);

} // namespace tolvane::bridge
