// A long text cut to fit a line without breaking a word in two unannounced.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::text {

// The mark a shortened text ends with.
inline constexpr std::string_view cut_mark = "…";

// utf8 itself when it has at most max_chars code points; otherwise its start, cut at the last
// line-break opportunity (as ICU finds them: between words, around CJK characters) that leaves
// room for the mark, white space at the cut dropped, followed by cut_mark. A single word longer
// than the room is cut between two characters (never inside one), then marked. The result has at
// most max_chars code points. The input must be valid UTF-8; max_chars is at least 2.
std::string shorten(std::string_view utf8, std::size_t max_chars);

} // namespace tolvane::text
