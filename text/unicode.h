// Code-point level helpers for the program's UTF-8 text: the white-space set used wherever text
// is trimmed, lengths and cuts counted in characters, and base names of paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::text {

// The 29 white-space characters: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// A character of the Unicode decimal-digit category (Nd): ASCII digits, full-width digits, and
// the digits of every other script.
bool is_decimal_digit(char32_t c);
// The value 0..9 of a decimal digit; -1 for any other character.
int decimal_digit_value(char32_t c);
// A text of decimal digits of any script as ASCII digits; nothing when it is empty or holds
// anything else. The input must be valid UTF-8.
std::optional<std::string> ascii_decimal_digits(std::string_view utf8);

// Removes white-space characters from both ends. The input must be valid UTF-8.
std::string_view trim(std::string_view utf8);

// Decodes one code point starting at utf8[pos] and advances pos. Invalid sequences yield U+FFFD
// and advance by one byte, so a loop over any input terminates.
char32_t next_code_point(std::string_view utf8, std::size_t& pos);

void append_utf8(std::string& out, char32_t c);
std::u32string to_u32(std::string_view utf8);
std::string to_utf8(std::u32string_view text);

// Length in code points.
std::size_t length(std::string_view utf8);

// The first / last n code points.
std::string_view first_chars(std::string_view utf8, std::size_t n);
std::string_view last_chars(std::string_view utf8, std::size_t n);

// The text after the last backslash or slash; in a path with neither, after a drive letter's
// colon ("D:a.mp4" gives "a.mp4"); otherwise the whole path.
std::string_view base_name(std::string_view path);

} // namespace tolvane::text
