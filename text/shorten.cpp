#include "text/shorten.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "text/unicode.h"

namespace tolvane::text {

namespace {

// Where an ICU without its data has no line-break rules (the Windows build links ICU's common
// library alone): a break after white space or a slash, and on either side of an ideograph, the
// breaks a message line and a path offer most. The properties are compiled into ICU's common
// library; a surrogate half is never an ideograph, so no pair is split.
int32_t last_plain_break_before(const icu::UnicodeString& s, int32_t limit) {
  const auto ideograph = [&](int32_t at) {
    return at >= 0 && at < s.length() && u_hasBinaryProperty(s.charAt(at), UCHAR_IDEOGRAPHIC);
  };
  for (int32_t i = limit; i > 0; --i) {
    const char16_t before = s.charAt(i - 1);
    if (before == u'/' || u_isUWhiteSpace(before) || ideograph(i - 1) || ideograph(i)) {
      return i;
    }
  }
  return 0;
}

// The UTF-16 offset of the last line break at or before limit (a UTF-16 offset), or 0.
int32_t last_break_before(const icu::UnicodeString& s, int32_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> lines(
      icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) {
    return last_plain_break_before(s, limit);
  }
  lines->setText(s);
  if (lines->isBoundary(limit)) {
    return limit;
  }
  const int32_t before = lines->preceding(limit);
  return before == icu::BreakIterator::DONE ? 0 : before;
}

} // namespace

std::string shorten(std::string_view utf8, std::size_t max_chars) {
  if (length(utf8) <= max_chars) {
    return std::string(utf8);
  }
  const std::string_view room = first_chars(utf8, max_chars - 1);
  const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(
      icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
  const icu::UnicodeString head = icu::UnicodeString::fromUTF8(
      icu::StringPiece(room.data(), static_cast<int32_t>(room.size())));
  std::string out;
  const int32_t cut = last_break_before(whole, head.length());
  if (cut > 0) {
    whole.tempSubString(0, cut).toUTF8String(out);
    out = std::string(trim(out));
  }
  if (out.empty()) {
    out.assign(room);
  }
  out.append(cut_mark);
  return out;
}

} // namespace tolvane::text
