#include "config/program_paths.h"

namespace tolvane::config {

// XDG's custom: the folder under $XDG_DATA_HOME is named after the application id.
std::string_view data_folder_name() {
  return app_id;
}

} // namespace tolvane::config
