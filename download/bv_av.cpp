/*
 * Converts between the two numberings by arithmetic alone. Both directions share swap_places,
 * which undoes itself when applied twice, and bv_to_av ends by running av_to_bv on its result.
 */
#include "download/bv_av.h"

#include <array>
#include <utility>

namespace tolvane::download {

namespace {

constexpr std::uint64_t xor_code = 23442827791579ULL;
constexpr std::uint64_t mask_code = bv_max_av - 1;
constexpr std::uint64_t base = 58;
constexpr std::string_view alphabet = "FcwAPNKTMug3GV5Lj7EJnHpWsx4tb8haYeviqBz6rkCy12mUSDQX9RdoZf";

// The two pairs of places the site swaps, in a 12-character id.
void swap_places(std::string& id) {
  std::swap(id[3], id[9]);
  std::swap(id[4], id[7]);
}

} // namespace

std::optional<std::string> av_to_bv(std::uint64_t av) {
  if (av >= bv_max_av) {
    return std::nullopt;
  }
  std::string id = "BV1000000000";
  // The added top bit keeps the value at 2^51 or more, above 58^8, so all nine places from 3 on
  // are filled.
  std::uint64_t rest = (bv_max_av | av) ^ xor_code;
  for (std::size_t at = id.size() - 1; rest > 0 && at >= 3; --at) {
    id[at] = alphabet[rest % base];
    rest /= base;
  }
  swap_places(id);
  return id;
}

std::optional<std::uint64_t> bv_to_av(std::string_view bv) {
  if (bv.size() != 12 || !bv.starts_with("BV1")) {
    return std::nullopt;
  }
  std::string id(bv);
  swap_places(id);
  std::uint64_t value = 0;
  for (std::size_t at = 3; at < id.size(); ++at) {
    const auto digit = alphabet.find(id[at]);
    if (digit == std::string_view::npos) {
      return std::nullopt;
    }
    value = value * base + digit; // nine base-58 digits stay below 2^53
  }
  const std::uint64_t av = (value & mask_code) ^ xor_code;
  // The mask drops the bits from 51 up, so several texts can reach one number; only the one
  // av_to_bv writes is accepted.
  if (av_to_bv(av) != bv) {
    return std::nullopt;
  }
  return av;
}

} // namespace tolvane::download
