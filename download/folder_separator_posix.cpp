/*
 * Makes a folder text end in a slash; an empty one becomes "/".
 */
#include "download/commands.h"

namespace tolvane::download {

std::string folder_with_separator(std::string_view folder) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') {
    out.push_back('/');
  }
  return out;
}

} // namespace tolvane::download
