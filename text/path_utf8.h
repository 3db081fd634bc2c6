// File-system paths from and to the program's UTF-8 text. On Windows a narrow std::string would
// be read in the ANSI code page; going through char8_t keeps every character.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::text {

inline std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

} // namespace tolvane::text
