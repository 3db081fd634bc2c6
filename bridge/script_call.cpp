#include "bridge/script_call.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <unicode/uchar.h>

#include "text/unicode.h"

namespace tolvane::bridge {

namespace {

// Control, format, surrogate, private-use and unassigned characters, the line and paragraph
// separators, and every space but U+0020 are written as escapes: they are invisible or ambiguous
// in a title, and U+2028/U+2029 would even end a script line in older engines.
bool is_printable(char32_t c) {
  if (c == U' ') {
    return true;
  }
  switch (u_charType(static_cast<UChar32>(c))) {
  case U_CONTROL_CHAR:
  case U_FORMAT_CHAR:
  case U_SURROGATE:
  case U_PRIVATE_USE_CHAR:
  case U_UNASSIGNED:
  case U_LINE_SEPARATOR:
  case U_PARAGRAPH_SEPARATOR:
  case U_SPACE_SEPARATOR:
    return false;
  default:
    return true;
  }
}

void append_hex(std::string& out, unsigned value, int digits) {
  static constexpr char hex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    out.push_back(hex[(value >> shift) & 0xF]);
  }
}

void append_escape(std::string& out, char32_t c) {
  if (c < 0x100) {
    out += "\\x";
    append_hex(out, c, 2);
  } else if (c < 0x10000) {
    out += "\\u";
    append_hex(out, c, 4);
  } else {
    const char32_t v = c - 0x10000;
    out += "\\u";
    append_hex(out, 0xD800 + (v >> 10), 4);
    out += "\\u";
    append_hex(out, 0xDC00 + (v & 0x3FF), 4);
  }
}

char choose_quote(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  return has_single && !has_double ? '"' : '\'';
}

} // namespace

void write_whole(std::string& out, long long value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, result.ptr);
}

void write_fractional(std::string& out, double value) {
  // Script literals for what a double can hold beyond finite numbers.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  char buf[64];
  // The exponent of the shortest round-trip form decides between fixed and scientific notation,
  // with the same thresholds as the usual shortest-repr rule: 1e-05 and 1e+16 go scientific.
  auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci_text(buf, sci.ptr);
  const auto e = sci_text.find('e');
  int exponent = 0;
  std::from_chars(sci_text.data() + e + 1 + (sci_text[e + 1] == '+'),
                  sci_text.data() + sci_text.size(), exponent);
  if (exponent < -4 || exponent >= 16) {
    out.append(sci_text);
    return;
  }
  auto fixed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  const std::string_view fixed_text(buf, fixed.ptr);
  out.append(fixed_text);
  if (fixed_text.find('.') == std::string_view::npos) {
    out += ".0";
  }
}

// Printable ASCII that needs no escape within a string quoted by quote.
bool is_plain_ascii(char c, char quote) {
  return c >= ' ' && c <= '~' && c != '\\' && c != quote;
}

void write_string(std::string& out, std::string_view s) {
  const char quote = choose_quote(s);
  out.push_back(quote);
  for (std::size_t pos = 0; pos < s.size();) {
    // Runs of plain ASCII (most of every report) are copied whole, without a look at each
    // character's class.
    const std::size_t run = pos;
    while (pos < s.size() && is_plain_ascii(s[pos], quote)) {
      ++pos;
    }
    if (pos != run) {
      out.append(s.substr(run, pos - run));
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(s, pos);
    // A byte that is no part of a UTF-8 character (file names on disk need not be UTF-8) must not
    // reach the page raw: one such byte makes the whole evaluation text invalid. It goes as its
    // escape (text/name_bytes.h), and so does each byte of a name's own character from the
    // escapes' range, so that the page can give the name back exactly.
    const bool invalid_byte = c == U'\uFFFD' && pos - start == 1;
    if (invalid_byte || (c >= U'\U0010FF80' && c <= U'\U0010FFFF')) {
      for (std::size_t i = start; i < pos; ++i) {
        append_escape(out, 0x10FF00 + static_cast<unsigned char>(s[i]));
      }
      continue;
    }
    switch (c) {
    case U'\\':
      out += "\\\\";
      continue;
    case U'\t':
      out += "\\t";
      continue;
    case U'\n':
      out += "\\n";
      continue;
    case U'\r':
      out += "\\r";
      continue;
    default:
      break;
    }
    if (c == static_cast<char32_t>(quote)) {
      out.push_back('\\');
      out.push_back(quote);
    } else if (is_printable(c)) {
      out.append(s.substr(start, pos - start));
    } else {
      append_escape(out, c);
    }
  }
  out.push_back(quote);
}

void write_item(std::string& out, const DownloadItem& item) {
  const std::pair<const char*, const std::string*> members[] = {
      {"file", &item.file},     {"size", &item.size}, {"time", &item.time},
      {"folder", &item.folder}, {"path", &item.path},
  };
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : members) {
    if (!first) {
      out += ", ";
    }
    first = false;
    write_string(out, key);
    out += ": ";
    write_string(out, *value);
  }
  out.push_back('}');
}

std::string write_call(std::string_view fn, std::span<const ScriptArg> args) {
  std::string out;
  out.reserve(fn.size() + 2 + 32 * args.size());
  out.append(fn);
  out.push_back('(');
  bool first = true;
  for (const ScriptArg& arg : args) {
    if (!first) {
      out.push_back(',');
    }
    first = false;
    std::visit(
        [&out](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, long long>) {
            write_whole(out, v);
          } else if constexpr (std::is_same_v<T, Fractional>) {
            write_fractional(out, v.value);
          } else if constexpr (std::is_same_v<T, std::string>) {
            write_string(out, v);
          } else {
            write_item(out, v);
          }
        },
        arg);
  }
  out.push_back(')');
  return out;
}

} // namespace tolvane::bridge
