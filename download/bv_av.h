// The site's two numberings of one video: the av number and the BV id. The BV id is the av number
// XOR-masked and written in base 58 with a fixed alphabet and two swapped pairs of places (the
// site's own public conversion since 2023; it gives the old ids for the old numbers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::download {

// The av numbers the conversion covers: below 2^51.
inline constexpr std::uint64_t bv_max_av = std::uint64_t{1} << 51;

// "BV1..." for an av number the conversion covers, else nothing.
std::optional<std::string> av_to_bv(std::uint64_t av);

// The av number of a BV id ("BV" and ten characters of the alphabet, "1" first), else nothing.
// Only ids that convert back to themselves count: any other text of the right shape is no BV
// id of a known video, and must not be taken for one.
std::optional<std::uint64_t> bv_to_av(std::string_view bv);

} // namespace tolvane::download
