/*
 * Settles which folder is meant and creates it on disk, with names kept as UTF-8 strings until the
 * filesystem call.
 */
#include "bridge/folders.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "text/path_utf8.h"
#include "text/unicode.h"

namespace tolvane::bridge {

std::string settle_folder(std::string_view folder, std::string_view default_out) {
  const std::string_view trimmed = text::trim(folder);
  // " a b " gives "a b"; the default is returned as given, untrimmed.
  return std::string(trimmed.empty() ? default_out : trimmed);
}

void create_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(text::path_from_utf8(folder), ec);
  if (ec) {
    throw std::runtime_error("无法创建文件夹 " + folder + ": " + ec.message());
  }
}

} // namespace tolvane::bridge
