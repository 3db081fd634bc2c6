/*
 * Works on UTF-8 text one code point at a time, with next_code_point as the single decoder behind
 * digit conversion, trimming, counting and cutting. Callers share a byte position with it: each
 * call reads at that position and moves it past what was consumed, so loops need no increment of
 * their own. The functions returning a string_view copy nothing; their results point into the
 * caller's buffer and last only as long as it does.
 */
#include "text/unicode.h"

#include <unicode/uchar.h>

namespace tolvane::text {

bool is_white_space(char32_t c) {
  if (c <= 0x20) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F) || c == 0x20;
  }
  if (c < 0x85) {
    return false;
  }
  switch (c) {
  case 0x85:
  case 0xA0:
  case 0x1680:
  case 0x2028:
  case 0x2029:
  case 0x202F:
  case 0x205F:
  case 0x3000:
    return true;
  default:
    return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) {
    return c >= '0' && c <= '9';
  }
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

int decimal_digit_value(char32_t c) {
  if (c < 0x80) {
    return c >= '0' && c <= '9' ? static_cast<int>(c - '0') : -1;
  }
  return is_decimal_digit(c) ? u_charDigitValue(static_cast<UChar32>(c)) : -1;
}

std::optional<std::string> ascii_decimal_digits(std::string_view utf8) {
  if (utf8.empty()) {
    return std::nullopt;
  }
  std::string digits;
  for (std::size_t pos = 0; pos < utf8.size();) {
    // Malformed bytes decode to U+FFFD, which is no digit, so they too make the whole result
    // empty. Full-width U+FF13 gives 3 and is stored as '3'.
    const int value = decimal_digit_value(next_code_point(utf8, pos));
    if (value < 0) {
      return std::nullopt;
    }
    digits += static_cast<char>('0' + value);
  }
  return digits;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  constexpr char32_t replacement = 0xFFFD;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  std::size_t extra = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and those from 0xF5 up only values beyond
  // U+10FFFF, so both fall to the last branch with stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return replacement;
  }
  // pos + extra is the index of the last byte needed, so it must lie inside the text before the
  // loop reads it.
  if (pos + extra >= s.size()) {
    ++pos;
    return replacement;
  }
  for (std::size_t i = 1; i <= extra; ++i) {
    const unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      // Only the lead is skipped, so a good character after a broken one survives: E2 41 gives
      // U+FFFD, then 'A'.
      ++pos;
      return replacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // min rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return replacement;
  }
  pos += extra + 1;
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::u32string to_u32(std::string_view utf8) {
  std::u32string out;
  // Each decode consumes at least one byte, so the byte count is enough room.
  out.reserve(utf8.size());
  for (std::size_t pos = 0; pos < utf8.size();) {
    out.push_back(next_code_point(utf8, pos));
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    append_utf8(out, c);
  }
  return out;
}

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  // Needs end > 0, which trim's loop condition ensures. The walk back stops at four bytes, the
  // longest UTF-8 sequence.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && is_continuation(s[start])) {
    --start;
  }
  return start;
}

} // namespace

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(s, next))) {
      break;
    }
    begin = next;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = previous_start(s, end);
    std::size_t probe = start;
    // A decode that stops short of end means the tail is not one whole character, so it is kept.
    if (!is_white_space(next_code_point(s, probe)) || probe != end) {
      break;
    }
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::size_t length(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    next_code_point(s, pos);
    ++count;
  }
  return count;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < s.size(); ++i) {
    next_code_point(s, pos);
  }
  return s.substr(0, pos);
}

std::string_view last_chars(std::string_view s, std::size_t n) {
  // Counts first, then skips the surplus from the front: for "abcde" and n = 2 it skips 3 and
  // returns "de".
  const std::size_t total = length(s);
  if (total <= n) {
    return s;
  }
  std::size_t pos = 0;
  for (std::size_t i = 0; i < total - n; ++i) {
    next_code_point(s, pos);
  }
  return s.substr(pos);
}

std::string_view base_name(std::string_view path) {
  // A byte search is enough, as ASCII bytes never occur inside a multi-byte UTF-8 character. A
  // path ending in a separator gives an empty name.
  const std::size_t sep = path.find_last_of("/\\");
  if (sep != std::string_view::npos) {
    return path.substr(sep + 1);
  }
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return path.substr(2);
  }
  return path;
}

} // namespace tolvane::text
