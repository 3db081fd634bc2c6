/*
 * Gives the fixed word a Windows build reports as its platform.
 */
#include "config/platform.h"

namespace tolvane::config {

std::string_view platform_name() {
  return "windows";
}

} // namespace tolvane::config
