// Helpers shared by the fuzz targets. The checks lean on ICU rather than on the program's own
// text helpers, so that a fault in those cannot hide itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace tolvane::fuzz {

// Stops the run with a message; libFuzzer saves the input that got here.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) {
    fail(what, detail);
  }
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, surrogates or values above U+10FFFF.
inline bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      return false;
    }
  }
  return true;
}

// The code points of s, each ill-formed part of it replaced by U+FFFD: any bytes become the kind
// of text the program receives from its decoder or the page.
inline std::u32string to_code_points(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto n = static_cast<int32_t>(s.size());
  std::u32string out;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

inline std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
  }
  return out;
}

inline std::string valid_utf8(std::string_view bytes) {
  return to_utf8(to_code_points(bytes));
}

// The white-space set of the program's trimming, from ICU's White_Space property (25 characters)
// and the four information separators U+001C..U+001F that Python's str.isspace adds.
inline bool is_white(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) ||
         (c >= 0x1C && c <= 0x1F);
}

inline std::u16string to_utf16(std::string_view valid) {
  std::u16string out(valid.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, valid.data(),
                static_cast<int32_t>(valid.size()), &status);
  check(U_SUCCESS(status), "UTF-16 conversion");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

inline std::string from_utf16(std::u16string_view text) {
  std::string out(text.size() * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
              static_cast<int32_t>(text.size()), &status);
  check(U_SUCCESS(status), "UTF-8 conversion");
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Full Unicode lower-casing (root locale), as a script's toLowerCase or Python's lower() does.
inline std::string lower(std::string_view valid) {
  const std::u16string in = to_utf16(valid);
  std::u16string out(in.size() * 3 + 1, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(out.data(), static_cast<int32_t>(out.size()), in.data(),
                                      static_cast<int32_t>(in.size()), "", &status);
  check(U_SUCCESS(status), "lower-casing");
  out.resize(static_cast<std::size_t>(length));
  return from_utf16(out);
}

// An ICU regular expression, compiled once. Its \d is the Unicode decimal-digit class.
class Regex {
public:
  explicit Regex(const char* pattern) {
    UErrorCode status = U_ZERO_ERROR;
    regex_ = uregex_openC(pattern, 0, nullptr, &status);
    check(U_SUCCESS(status), "pattern", pattern);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex() { uregex_close(regex_); }

  // Whether the whole text matches.
  bool matches(std::u16string_view text) {
    set_text(text);
    UErrorCode status = U_ZERO_ERROR;
    const bool found = uregex_matches(regex_, 0, &status);
    check(U_SUCCESS(status), "regex match");
    return found;
  }

  // The groups of the first match anywhere in the text (group 0 the whole match), as UTF-8;
  // empty when there is none.
  std::vector<std::string> find(std::u16string_view text) {
    set_text(text);
    UErrorCode status = U_ZERO_ERROR;
    std::vector<std::string> groups;
    if (!uregex_find(regex_, 0, &status)) {
      return groups;
    }
    const int32_t count = uregex_groupCount(regex_, &status);
    for (int32_t g = 0; g <= count; ++g) {
      const int32_t start = uregex_start(regex_, g, &status);
      const int32_t end = uregex_end(regex_, g, &status);
      check(U_SUCCESS(status), "regex group");
      groups.push_back(start < 0 ? std::string()
                                 : from_utf16(text.substr(static_cast<std::size_t>(start),
                                                          static_cast<std::size_t>(end - start))));
    }
    return groups;
  }

private:
  void set_text(std::u16string_view text) {
    text_.assign(text);
    UErrorCode status = U_ZERO_ERROR;
    uregex_setText(regex_, text_.data(), static_cast<int32_t>(text_.size()), &status);
    check(U_SUCCESS(status), "regex text");
  }

  URegularExpression* regex_ = nullptr;
  std::u16string text_; // ICU keeps a pointer to the text
};

} // namespace tolvane::fuzz
