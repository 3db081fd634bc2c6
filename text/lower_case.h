// Lower case as the page's String.prototype.toLowerCase gives it, for matching the page's
// searches in the host: every character's own lower-case mapping. Not done: the final sigma's
// context rule (a capital sigma at the end of a word becomes U+03C2 in the page, U+03C3 here).
#pragma once

#include <string>
#include <string_view>

namespace tolvane::text {

char32_t lower_case(char32_t c);
// The input must be valid UTF-8 (an invalid sequence comes out as U+FFFD).
std::string lower_case(std::string_view utf8);

} // namespace tolvane::text
