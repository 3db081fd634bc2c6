/*
 * Follows the kernel's /proc/self/exe link, so the answer does not depend on how the program was
 * called.
 */
#include <filesystem>
#include <system_error>

#include "config/program_paths.h"
#include "text/path_utf8.h"

namespace tolvane::config {

std::string program_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return text::utf8_from_path(std::filesystem::current_path(ec));
  }
  return text::utf8_from_path(exe.parent_path());
}

} // namespace tolvane::config
