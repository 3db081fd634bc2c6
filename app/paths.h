// Paths derived at start from where the running executable lives.
#pragma once

#include <string>

#include "bridge/api.h"

namespace tolvane::app {

// The folder holding the running executable (never the working directory).
std::string program_folder();

struct Paths {
  std::string program_folder;
  std::string history_file; // HISTORY_FILE
  std::string ui;           // UI
};

Paths derive_paths(const std::string& program_folder);

// The compiled-in settings with the derived history path.
Settings build_settings(const Paths& paths);

} // namespace tolvane::app
