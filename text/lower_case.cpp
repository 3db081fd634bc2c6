#include "text/lower_case.h"

#include <cstdint>
#include <stdexcept>

#include <unicode/ucasemap.h>

namespace tolvane::text {

namespace {

// Opened once and never closed: the case map is only read (ucasemap_utf8ToLower takes it as
// const), so every thread may use it at once, and nothing of it runs at a thread's or the
// program's end.
const UCaseMap* root_case_map() {
  static const UCaseMap* const map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* opened = ucasemap_open("", 0, &status);
    if (U_FAILURE(status)) {
      throw std::runtime_error("ICU cannot map case");
    }
    return opened;
  }();
  return map;
}

} // namespace

std::string lower_case(std::string_view utf8) {
  // Lower case is seldom longer than the text; when it is, ICU says how long it is.
  std::string out(utf8.size(), '\0');
  for (int round = 0; round < 2; ++round) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        ucasemap_utf8ToLower(root_case_map(), out.data(), static_cast<int32_t>(out.size()),
                             utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) {
      throw std::runtime_error("ICU cannot lower-case a text");
    }
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  throw std::runtime_error("ICU cannot lower-case a text");
}

} // namespace tolvane::text
