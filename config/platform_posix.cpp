/*
 * Gives the fixed word a Linux build reports as its platform.
 */
#include "config/platform.h"

namespace tolvane::config {

std::string_view platform_name() {
  return "linux";
}

} // namespace tolvane::config
