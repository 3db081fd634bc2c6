#include "config/program_paths.h"

namespace tolvane::config {

// Windows programs name their folder in %APPDATA% after themselves, as Explorer shows it to the
// user; WebView2's profile goes beside it, in %LOCALAPPDATA%\Tolvane.
std::string_view data_folder_name() {
  return "Tolvane";
}

} // namespace tolvane::config
