// The main window's traits, the same on every platform.
#pragma once

#include <cstdint>

namespace tolvane::app::window_traits {

inline constexpr const char* title = "Tolvane";
inline constexpr int width = 820; // in device-independent pixels
inline constexpr int height = 680;
inline constexpr int min_width = 700;
inline constexpr int min_height = 560;
// #F0F2F8, shown wherever the page has not painted.
inline constexpr std::uint8_t background_red = 0xF0;
inline constexpr std::uint8_t background_green = 0xF2;
inline constexpr std::uint8_t background_blue = 0xF8;

} // namespace tolvane::app::window_traits
