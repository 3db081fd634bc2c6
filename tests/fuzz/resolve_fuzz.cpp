// download::_resolve against a second reading of its rules: trimming by ICU's white-space property,
// full Unicode lower-casing for the scheme, ICU regular expressions for the id forms and ICU's
// digit values for the other ids' digits. can_be_list and video_identity must take whatever it
// gives, and any text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <unicode/uchar.h>

#include "download/identity.h"
#include "download/resolve.h"
#include "fuzz_support.h"

namespace {

using namespace tolvane::fuzz;

constexpr std::string_view site_host = "www.bilibili.com";

std::u32string strip(std::u32string s, bool (*drop)(char32_t)) {
  std::size_t begin = 0;
  while (begin < s.size() && drop(s[begin])) {
    ++begin;
  }
  std::size_t end = s.size();
  while (end > begin && drop(s[end - 1])) {
    --end;
  }
  return s.substr(begin, end - begin);
}

std::optional<std::string> expected_address(std::string_view input) {
  static Regex bv_id("BV[0-9A-Za-z]{10}");
  static Regex av_number("(av|AV)\\d+");
  std::u32string text = strip(to_code_points(input), is_white);
  text = strip(text, [](char32_t c) { return c == U'"'; });
  text = strip(text, [](char32_t c) { return c == U'\''; });
  const std::string cleaned = to_utf8(text);
  const std::string lowered = lower(cleaned);
  if (lowered.starts_with("http://") || lowered.starts_with("https://")) {
    return cleaned;
  }
  const std::u16string utf16 = to_utf16(cleaned);
  if (bv_id.matches(utf16) || av_number.matches(utf16)) {
    return "https://" + std::string(site_host) + "/video/" + cleaned;
  }
  static Regex other_id("(ep|EP|ss|SS|md|MD|au|AU)\\d+");
  if (other_id.matches(utf16)) {
    const std::string prefix = lower(cleaned.substr(0, 2));
    std::string digits;
    for (const char32_t c : text.substr(2)) {
      digits += static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c)));
    }
    const std::string path = prefix == "ep"   ? "/bangumi/play/ep"
                             : prefix == "ss" ? "/bangumi/play/ss"
                             : prefix == "md" ? "/bangumi/media/md"
                                              : "/audio/au";
    return "https://" + std::string(site_host) + path + digits;
  }
  return std::nullopt;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Text from the page is always well-formed; other bytes must merely not break anything.
  (void)tolvane::download::_resolve(bytes, site_host);
  (void)tolvane::download::can_be_list(bytes);
  (void)tolvane::download::video_identity(bytes, 0);

  const std::string input = valid_utf8(bytes);
  const std::optional<std::string> got = tolvane::download::_resolve(input, site_host);
  const std::optional<std::string> want = expected_address(input);
  check(got.has_value() == want.has_value(), got ? "recognised, should not be" : "not recognised",
        input);
  if (got) {
    check(*got == *want, "wrong address", *got + " instead of " + *want);
    check(is_valid_utf8(*got), "address is not UTF-8");
  }
  return 0;
}
