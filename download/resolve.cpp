// What counts as an address, a BV id, an av number and the site's other ids in what the user
// pasted.
#include "download/resolve.h"

#include <array>
#include <cstddef>

#include "download/address_kinds.h"

#include "text/unicode.h"

namespace tolvane::download {

namespace {

std::string_view strip_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) {
    s.remove_prefix(1);
  }
  while (!s.empty() && s.back() == c) {
    s.remove_suffix(1);
  }
  return s;
}

// White space first, then double quotes, then single quotes. White space inside the quotes is
// kept on purpose: a quoted id with spaces in it is a typing mistake, not an id.
std::string_view clean(std::string_view text) {
  return strip_char(strip_char(text::trim(text), '"'), '\'');
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower-casing only the ASCII letters is enough here: no other character lower-cases to any of
// "http://" or "https://" (only U+212A and U+0130 lower-case to ASCII at all, to "k" and "i"
// plus a combining dot, and neither can take part in a scheme).
bool starts_with_ignoring_case(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) {
    return false;
  }
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    if (ascii_lower(s[i]) != lower_prefix[i]) {
      return false;
    }
  }
  return true;
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ^BV[0-9A-Za-z]{10}$ on the whole text.
bool is_bv_id(std::string_view s) {
  if (s.size() != 12 || !s.starts_with("BV")) {
    return false;
  }
  for (std::size_t i = 2; i < s.size(); ++i) {
    if (!is_ascii_alnum(s[i])) {
      return false;
    }
  }
  return true;
}

// ^(av|AV)\d+$ on the whole text, \d being any Unicode decimal digit.
bool is_av_number(std::string_view s) {
  if (s.size() < 3 || !(s.starts_with("av") || s.starts_with("AV"))) {
    return false;
  }
  for (std::size_t pos = 2; pos < s.size();) {
    if (!text::is_decimal_digit(text::next_code_point(s, pos))) {
      return false;
    }
  }
  return true;
}

// The site's other ids: two letters, lower or upper case (not mixed, as for av), and a number.
struct OtherId {
  std::string_view lower_prefix;
  std::string_view upper_prefix;
  std::string_view path; // the page's path before the id
};

constexpr std::array<OtherId, 4> other_ids{{
    {"ep", "EP", "/bangumi/play/ep"},
    {"ss", "SS", "/bangumi/play/ss"},
    {"md", "MD", "/bangumi/media/md"},
    {"au", "AU", "/audio/au"},
}};

std::optional<std::string> other_id_page(std::string_view s, std::string_view site_host) {
  for (const OtherId& id : other_ids) {
    if (s.starts_with(id.lower_prefix) || s.starts_with(id.upper_prefix)) {
      if (const auto digits = text::ascii_decimal_digits(s.substr(id.lower_prefix.size()))) {
        return "https://" + std::string(site_host) + std::string(id.path) + *digits;
      }
    }
  }
  return std::nullopt;
}

} // namespace

std::optional<std::string> _resolve(std::string_view text, std::string_view site_host) {
  const std::string_view cleaned = clean(text);
  if (starts_with_ignoring_case(cleaned, "http://") ||
      starts_with_ignoring_case(cleaned, "https://")) {
    return std::string(cleaned);
  }
  if (is_bv_id(cleaned) || is_av_number(cleaned)) {
    std::string address;
    address.reserve(8 + site_host.size() + 7 + cleaned.size());
    address.append("https://").append(site_host).append("/video/").append(cleaned);
    return address;
  }
  return other_id_page(cleaned, site_host);
}

bool can_be_list(std::string_view address) {
  const SiteAddress site = site_address(address);
  if (site.kind == AddressKind::video) {
    return site.part == 0;
  }
  return kind_can_be_list(site.kind);
}

} // namespace tolvane::download
