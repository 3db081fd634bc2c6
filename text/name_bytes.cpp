/*
 * Carries arbitrary name bytes through valid UTF-8 and back, or drops what cannot be decoded. The
 * three functions share one loop: next_valid takes a step, and that step's bytes are then copied,
 * converted or left out.
 */
#include "text/name_bytes.h"

#include "text/unicode.h"

namespace tolvane::text {

namespace {

constexpr char32_t first_escape = 0x10FF80;
constexpr char32_t last_escape = 0x10FFFF;
constexpr char32_t escape_base = 0x10FF00;

// The code point at pos, or nothing when the byte there starts no valid sequence; pos moves past
// what was read either way.
bool next_valid(std::string_view s, std::size_t& pos, char32_t& c) {
  const std::size_t start = pos;
  c = next_code_point(s, pos);
  // U+FFFD alone proves no error, since a real one decodes too, but in three bytes; a one-byte
  // step over a non-ASCII byte happens only on failure.
  return !(pos - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80);
}

} // namespace

std::string escape_name_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    char32_t c = 0;
    const bool valid = next_valid(bytes, pos, c);
    if (valid && (c < first_escape || c > last_escape)) {
      out.append(bytes.substr(start, pos - start));
      continue;
    }
    // Every byte here is 0x80 or above, so its escape stays in range: a stray 0xE9 becomes
    // U+10FFE9, and a genuine U+10FF80 (F4 8F BE 80) becomes four escapes.
    for (std::size_t i = start; i < pos; ++i) {
      append_utf8(out, escape_base + static_cast<unsigned char>(bytes[i]));
    }
  }
  return out;
}

std::string unescape_name_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    char32_t c = 0;
    if (next_valid(text, pos, c) && c >= first_escape && c <= last_escape) {
      out.push_back(static_cast<char>(c - escape_base));
    } else {
      // Invalid bytes also land here and pass through unchanged.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::string without_invalid_bytes(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    char32_t c = 0;
    if (next_valid(bytes, pos, c)) {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

} // namespace tolvane::text
