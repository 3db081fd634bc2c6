#include "download/commands.h"

namespace tolvane::download {

namespace {

bool ends_with_separator(std::string_view folder) {
  return !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
}

// "D:" alone names the drive's current folder; a separator would make it the drive's root.
bool is_bare_drive(std::string_view folder) {
  return folder.size() == 2 && folder[1] == ':' &&
         ((folder[0] >= 'A' && folder[0] <= 'Z') || (folder[0] >= 'a' && folder[0] <= 'z'));
}

} // namespace

std::string folder_with_separator(std::string_view folder) {
  std::string out(folder);
  if (!ends_with_separator(folder) && !is_bare_drive(folder)) {
    out.push_back('\\');
  }
  return out;
}

} // namespace tolvane::download
