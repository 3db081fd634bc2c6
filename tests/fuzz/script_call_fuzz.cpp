// bridge::write_call against a reader of the script grammar it must produce: the text is one call
// fn(arg,...) whose literals, evaluated as a script engine evaluates them, give back exactly the
// arguments, and it holds no raw line terminator (LF, CR, U+2028, U+2029) and no ill-formed UTF-8.
//
// The reader knows the whole string-literal grammar (every escape, legacy octal, line
// continuations), not only the escapes the writer uses, so that it judges the text the way the
// page's engine would.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "bridge/script_call.h"
#include "fuzz_support.h"

namespace {

using namespace tolvane::fuzz;
using tolvane::DownloadItem;
using tolvane::Fractional;
using tolvane::bridge::ScriptArg;

// --- what the reader gives back
// --------------------------------------------------------------------

struct NumberValue {
  std::string text; // the literal as written, "-" included
  // Computed by strtod from the text, or set directly for NaN and Infinity, with the sign already
  // applied.
  double value;
};
using Members = std::vector<std::pair<std::string, std::string>>;
using Value = std::variant<std::string, NumberValue, Members>;

// A string literal's code units as UTF-8; nothing when they hold an unpaired surrogate, which no
// UTF-8 argument can have come from.
std::optional<std::string> utf16_to_utf8(const std::u16string& units) {
  // Works on whole units after the literal is read, since the two halves of a pair may come from
  // two separate escapes.
  std::u32string points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The extra step of i skips the
      // low half, which would otherwise be taken for an unpaired one.
      points.push_back(0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      return std::nullopt;
    } else {
      points.push_back(u);
    }
  }
  return to_utf8(points);
}

// A recursive-descent reader with one cursor, pos_, that the read functions share and move
// forward. A failed read generally leaves the cursor where it stopped, and callers pass the
// failure straight up, so one object serves one read_call.
class CallReader {
public:
  // Ill-formed bytes would turn into U+FFFD here and no longer be noticed, so the caller checks
  // the UTF-8 of the text first.
  explicit CallReader(std::string_view text) : points_(to_code_points(text)) {}

  // fn(args) and nothing after it but white space.
  std::optional<std::vector<Value>> read_call(std::string_view fn) {
    skip_space();
    // The name is compared byte by byte with code points, so it has to be ASCII.
    for (const char c : fn) {
      if (!take(static_cast<char32_t>(c))) {
        return std::nullopt;
      }
    }
    skip_space();
    if (!take(U'(')) {
      return std::nullopt;
    }
    std::vector<Value> args;
    skip_space();
    if (!take(U')')) {
      while (true) {
        auto v = read_value();
        if (!v) {
          return std::nullopt;
        }
        args.push_back(std::move(*v));
        skip_space();
        if (take(U')')) {
          break;
        }
        if (!take(U',')) {
          return std::nullopt;
        }
        // After a comma a value must follow, so a trailing comma as in f(1,) is refused even
        // though script engines take it.
        skip_space();
      }
    }
    skip_space();
    // A second statement, or even a semicolon after the closing parenthesis, makes the read fail.
    if (pos_ != points_.size()) {
      return std::nullopt;
    }
    return args;
  }

private:
  // Lies outside Unicode, so it cannot be mistaken for a character of the text, U+0000 included.
  // The ICU property calls below are guarded against it because it is no code point.
  static constexpr char32_t end = 0xFFFFFFFF;

  char32_t peek(std::size_t ahead = 0) const {
    return pos_ + ahead < points_.size() ? points_[pos_ + ahead] : end;
  }
  bool take(char32_t c) {
    if (peek() != c) {
      return false;
    }
    ++pos_;
    return true;
  }

  static bool is_line_terminator(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x2028 || c == 0x2029;
  }
  // WhiteSpace and LineTerminator of the script grammar.
  static bool is_space(char32_t c) {
    // U+FEFF is named because Unicode classes it as a format character; the space and the no-break
    // space come in through the separator category.
    return c == U'\t' || c == 0x0B || c == 0x0C || c == 0xFEFF || is_line_terminator(c) ||
           (c != end && u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR);
  }
  void skip_space() {
    while (is_space(peek())) {
      ++pos_;
    }
  }

  static int hex_value(char32_t c) {
    if (c >= U'0' && c <= U'9') {
      return static_cast<int>(c - U'0');
    }
    if (c >= U'a' && c <= U'f') {
      return static_cast<int>(c - U'a' + 10);
    }
    if (c >= U'A' && c <= U'F') {
      return static_cast<int>(c - U'A' + 10);
    }
    return -1;
  }
  // Takes exactly count digits or fails. Callers ask for 2 or 4, so the value fits a single UTF-16
  // unit.
  std::optional<unsigned> hex_digits(int count) {
    unsigned v = 0;
    for (int i = 0; i < count; ++i) {
      const int d = hex_value(peek());
      if (d < 0) {
        return std::nullopt;
      }
      v = v * 16 + static_cast<unsigned>(d);
      ++pos_;
    }
    return v;
  }

  // The inverse of the pairing in utf16_to_utf8: U+10FF80 less 0x10000 is 0xFFF80, whose upper ten
  // bits give DBFF and lower ten DF80. Smaller values go in unchanged, surrogates included, and
  // are judged once the literal is complete.
  static void append_point(std::u16string& out, char32_t c) {
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }

  // The escape after a backslash; false on a syntax error.
  bool read_escape(std::u16string& out) {
    // The backslash is already consumed. Running out of text here means the literal is
    // unterminated.
    const char32_t c = peek();
    if (c == end) {
      return false;
    }
    ++pos_;
    switch (c) {
    case U'b':
      out.push_back(u'\b');
      return true;
    case U'f':
      out.push_back(u'\f');
      return true;
    case U'n':
      out.push_back(u'\n');
      return true;
    case U'r':
      out.push_back(u'\r');
      return true;
    case U't':
      out.push_back(u'\t');
      return true;
    case U'v':
      out.push_back(u'\v');
      return true;
    case U'\r':
      // CR LF counts as one line end, so the LF must go too; left behind, it would end the literal
      // as unterminated. A continuation adds nothing to the string.
      take(U'\n');
      return true; // line continuation
    case U'\n':
    case 0x2028:
    case 0x2029:
      return true;
    case U'x': {
      const auto v = hex_digits(2);
      if (!v) {
        return false;
      }
      // The two digits name a code unit, not a UTF-8 byte: \xE9 is U+00E9, which becomes two bytes
      // in the result.
      out.push_back(static_cast<char16_t>(*v));
      return true;
    }
    case U'u': {
      if (take(U'{')) {
        unsigned v = 0;
        int digits = 0;
        // Any number of digits is allowed, leading zeros included. Testing the limit after each
        // one keeps v from overflowing: at most 0x10FFFF goes into the next multiplication by 16.
        for (int d; (d = hex_value(peek())) >= 0; ++pos_, ++digits) {
          v = v * 16 + static_cast<unsigned>(d);
          if (v > 0x10FFFF) {
            return false;
          }
        }
        if (digits == 0 || !take(U'}')) {
          return false;
        }
        append_point(out, v);
        return true;
      }
      const auto v = hex_digits(4);
      if (!v) {
        return false;
      }
      out.push_back(static_cast<char16_t>(*v));
      return true;
    }
    default:
      break;
    }
    if (c >= U'0' && c <= U'7') { // \0, and the legacy octal escapes of sloppy scripts
      unsigned v = c - U'0';
      // Keeps the value within 255: \377 is 3*64 + 7*8 + 7 = 255, while \400 is read as \40, a
      // space, followed by the character 0.
      const int max_digits = c <= U'3' ? 3 : 2;
      for (int n = 1; n < max_digits && peek() >= U'0' && peek() <= U'7'; ++n) {
        v = v * 8 + (peek() - U'0');
        ++pos_;
      }
      out.push_back(static_cast<char16_t>(v));
      return true;
    }
    append_point(out, c); // \8, \9, \', \", \\ and every other character stand for themselves
    return true;
  }

  std::optional<std::string> read_string() {
    const char32_t quote = peek();
    if (quote != U'\'' && quote != U'"') {
      return std::nullopt;
    }
    ++pos_;
    // Collected as UTF-16 units, as a script string holds them, so that neighbouring escapes can
    // form a pair before the conversion at the end.
    std::u16string units;
    while (true) {
      const char32_t c = peek();
      // A raw U+2028 or U+2029 is let through, as current script engines do inside a literal; the
      // fuzz target searches the call for those separately.
      if (c == end || c == U'\n' || c == U'\r') {
        return std::nullopt; // unterminated
      }
      ++pos_;
      // The other kind of quote is ordinary text, and an escaped quote does not get here because
      // read_escape has consumed it.
      if (c == quote) {
        break;
      }
      if (c == U'\\') {
        if (!read_escape(units)) {
          return std::nullopt;
        }
      } else {
        append_point(units, c);
      }
    }
    return utf16_to_utf8(units);
  }

  static bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

  // A decimal literal (with a leading minus as the unary operator), NaN or Infinity.
  std::optional<NumberValue> read_number() {
    const std::size_t start = pos_;
    // Collects the literal in a normal form: white space after the minus is dropped and E becomes
    // e, so the checks on the text need to look for one spelling.
    std::string text;
    if (take(U'-')) {
      text += '-';
      skip_space();
    }
    for (const char* word : {"NaN", "Infinity"}) {
      // The first letter settles the choice; from there the whole word must follow or the read
      // fails.
      if (peek() == static_cast<char32_t>(word[0])) {
        for (const char* w = word; *w != '\0'; ++w) {
          if (!take(static_cast<char32_t>(*w))) {
            return std::nullopt;
          }
        }
        if (is_identifier_part(peek())) {
          return std::nullopt;
        }
        text += word;
        const double v = word[0] == 'N' ? std::nan("") : INFINITY;
        // Negating a NaN may flip its sign bit, which does no harm since check_argument asks just
        // whether both sides are NaN.
        return NumberValue{text, text[0] == '-' ? -v : v};
      }
    }
    std::size_t int_digits = 0;
    const std::size_t int_start = pos_;
    while (is_digit(peek())) {
      text += static_cast<char>(peek());
      ++pos_, ++int_digits;
    }
    // A single zero passes, so 0 and 0.5 are numbers while 007 and 08 are not.
    if (int_digits > 1 && points_[int_start] == U'0') {
      return std::nullopt; // a legacy octal literal, or no number at all
    }
    std::size_t fraction_digits = 0;
    if (take(U'.')) {
      text += '.';
      while (is_digit(peek())) {
        text += static_cast<char>(peek());
        ++pos_, ++fraction_digits;
      }
    }
    // Both 5. and .5 are numbers, but a lone point or minus is not. The cursor goes back because
    // either may have been consumed.
    if (int_digits == 0 && fraction_digits == 0) {
      pos_ = start;
      return std::nullopt;
    }
    if (peek() == U'e' || peek() == U'E') {
      text += 'e';
      ++pos_;
      if (peek() == U'+' || peek() == U'-') {
        text += static_cast<char>(peek());
        ++pos_;
      }
      if (!is_digit(peek())) {
        return std::nullopt;
      }
      while (is_digit(peek())) {
        text += static_cast<char>(peek());
        ++pos_;
      }
    }
    if (is_identifier_part(peek())) {
      return std::nullopt; // 5px is no number
    }
    // The sign is part of the text given to strtod, so -0.0 comes back with its sign bit set,
    // which the bitwise comparison in check_argument relies on.
    return NumberValue{text, std::strtod(text.c_str(), nullptr)};
  }

  static bool is_identifier_part(char32_t c) {
    // False at the end of the text, so a number may be the last thing there. Letters beyond ASCII
    // are left to ICU.
    return c == U'$' || c == U'_' || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
           is_digit(c) || (c != end && c >= 0x80 && u_isIDPart(static_cast<UChar32>(c)));
  }

  // { 'key': 'value', ... } with string keys and values: the form of a DownloadItem.
  std::optional<Members> read_object() {
    if (!take(U'{')) {
      return std::nullopt;
    }
    // A list rather than a map, so that the order of the keys and any repeated key stay visible to
    // check_argument.
    Members members;
    skip_space();
    if (take(U'}')) {
      return members;
    }
    while (true) {
      auto key = read_string();
      skip_space();
      if (!key || !take(U':')) {
        return std::nullopt;
      }
      skip_space();
      auto value = read_string();
      if (!value) {
        return std::nullopt;
      }
      members.emplace_back(std::move(*key), std::move(*value));
      skip_space();
      if (take(U'}')) {
        return members;
      }
      if (!take(U',')) {
        return std::nullopt;
      }
      skip_space();
    }
  }

  std::optional<Value> read_value() {
    // The first character decides the kind. Whatever is neither a quote nor a brace must be a
    // number, so words such as null or true are refused.
    const char32_t c = peek();
    if (c == U'\'' || c == U'"') {
      if (auto s = read_string()) {
        return Value(std::move(*s));
      }
      return std::nullopt;
    }
    if (c == U'{') {
      if (auto m = read_object()) {
        return Value(std::move(*m));
      }
      return std::nullopt;
    }
    if (auto n = read_number()) {
      return Value(std::move(*n));
    }
    return std::nullopt;
  }

  std::u32string points_;
  // Index of the next unread code point; it equals the size once the text is used up.
  std::size_t pos_ = 0;
};

// --- what each argument must read back as
// ----------------------------------------------------------

// The text a string argument stands for: itself when well-formed; otherwise each byte of an
// ill-formed part becomes the character U+10FF00 + that byte (a file name on disk need not be
// UTF-8, and the page hands it back byte for byte), as does each byte of a real character of
// U+10FF80..U+10FFFF, so that the two cannot be confused.
std::string expected_text(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  std::string out;
  const auto escape_byte = [&](uint8_t byte) {
    // Four bytes are enough: every result lies in U+10FF00..U+10FFFF, and the unchecked macro does
    // not test the room itself.
    uint8_t utf8[4];
    int32_t length = 0;
    U8_APPEND_UNSAFE(utf8, length, 0x10FF00 + byte);
    out.append(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  };
  for (int32_t i = 0; i < n;) {
    // U8_NEXT moves i past a whole character or an ill-formed piece, so start to i are its bytes.
    // How ICU divides ill-formed input does not matter, because each byte is escaped by itself.
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0 || c >= 0x10FF80) {
      for (int32_t k = start; k < i; ++k) {
        escape_byte(p[k]);
      }
    } else {
      out.append(
          bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

// Makes any bytes printable for a failure message: bytes outside printable ASCII appear as \x and
// two hex digits, four characters that fit the buffer.
std::string show(const std::string& s) {
  std::string out;
  for (const unsigned char c : s) {
    char buf[8];
    std::snprintf(buf, sizeof buf, c < 0x20 || c >= 0x7F ? "\\x%02x" : "%c", c);
    out += buf;
  }
  return out;
}

void check_string(const Value& got, const std::string& arg, const std::string& call) {
  const auto* s = std::get_if<std::string>(&got);
  // check does not return on failure, so the pointer may be dereferenced in the next statement.
  check(s != nullptr, "a string argument is not a string literal", call);
  check(*s == expected_text(arg), "a string reads back differently",
        show(arg) + " became " + show(*s) + " in " + show(call));
}

void check_argument(const Value& got, const ScriptArg& arg, const std::string& call) {
  if (const auto* s = std::get_if<std::string>(&arg)) {
    check_string(got, *s, call);
  } else if (const auto* whole = std::get_if<long long>(&arg)) {
    const auto* n = std::get_if<NumberValue>(&got);
    check(n != nullptr, "a whole number is not a number", call);
    check(n->text.find_first_of(".eNI") == std::string::npos, "a whole number has a fraction",
          call);
    // The text is compared, not the double: 9007199254740993 would round to 9007199254740992 and a
    // wrong last digit would go unseen.
    check(n->text == std::to_string(*whole), "a whole number reads back differently", call);
  } else if (const auto* f = std::get_if<Fractional>(&arg)) {
    const auto* n = std::get_if<NumberValue>(&got);
    check(n != nullptr, "a fraction is not a number", call);
    // Even a fraction with a whole value must show its kind, as 5.0 and not 5; an exponent, NaN or
    // Infinity also counts.
    check(n->text.find_first_of(".eNI") != std::string::npos,
          "a fraction is written without a decimal point", call);
    // Comparing the bits tells 0.0 from -0.0 and demands every digit needed to restore the value.
    // The literal NaN carries no payload, so any NaN matches any other.
    const bool same = std::isnan(f->value) ? std::isnan(n->value)
                                           : std::memcmp(&n->value, &f->value, sizeof(double)) == 0;
    check(same, "a fraction reads back differently", call);
  } else {
    const auto& item = std::get<DownloadItem>(arg);
    const auto* members = std::get_if<Members>(&got);
    check(members != nullptr && members->size() == 5, "an item is not an object of five", call);
    // The order here is the order in which the keys must appear in the call.
    const std::pair<const char*, const std::string*> want[] = {{"file", &item.file},
                                                               {"size", &item.size},
                                                               {"time", &item.time},
                                                               {"folder", &item.folder},
                                                               {"path", &item.path}};
    for (std::size_t i = 0; i < 5; ++i) {
      check((*members)[i].first == want[i].first, "an item's keys are out of order", call);
      check_string(Value((*members)[i].second), *want[i].second, call);
    }
  }
}

std::string take_text(FuzzedDataProvider& in) {
  // Up to 400 bytes of any value, so ill-formed UTF-8 reaches the escaping that expected_text
  // describes.
  return in.ConsumeRandomLengthString(400);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<ScriptArg> args;
  const int count = in.ConsumeIntegralInRange(0, 6);
  // Stops early when the input is used up, so fewer arguments than drawn, or none, may be passed;
  // an empty list exercises the bare fn() form.
  for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
    // 0, 1 and 2 fall to the default, which makes half of the choices strings, the kind with the
    // most rules.
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 3:
      args.emplace_back(in.ConsumeIntegral<long long>());
      break;
    case 4: {
      // Every bit pattern, NaN, infinities and subnormals included.
      const auto bits = in.ConsumeIntegral<uint64_t>();
      // The bits are copied rather than converted, since a conversion from the integer would yield
      // just whole, finite values.
      double value;
      std::memcpy(&value, &bits, sizeof value);
      args.emplace_back(Fractional{value});
      break;
    }
    case 5:
      // The elements of a braced list are evaluated left to right, so the same input builds the
      // same item with any compiler.
      args.emplace_back(
          DownloadItem{take_text(in), take_text(in), take_text(in), take_text(in), take_text(in)});
      break;
    default:
      args.emplace_back(take_text(in));
      break;
    }
  }
  const std::string call = tolvane::bridge::write_call("setProgress", args);

  // Comes before the reading, because CallReader replaces ill-formed bytes and would hide them.
  check(is_valid_utf8(call), "the call is not UTF-8", show(call));
  // Searched in the raw text because the reader takes all four as white space between tokens. The
  // last two are three bytes each in UTF-8.
  for (const char* terminator : {"\n", "\r", "\u2028", "\u2029"}) {
    check(call.find(terminator) == std::string::npos, "a raw line terminator in the call",
          show(call));
  }
  const auto values = CallReader(call).read_call("setProgress");
  check(values.has_value(), "the call does not read as one call", show(call));
  // Must precede the loop, which indexes both lists with the same i.
  check(values->size() == args.size(), "wrong number of arguments", show(call));
  for (std::size_t i = 0; i < args.size(); ++i) {
    check_argument((*values)[i], args[i], call);
  }
  return 0;
}
