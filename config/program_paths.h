// Paths derived at start from where the running executable lives.
#pragma once

#include <string>

namespace tolvane::config {

// The folder holding the running executable (never the working directory). One implementation per
// platform.
std::string program_folder();

struct Paths {
  std::string program_folder;
  std::string history_file;     // HISTORY_FILE
  std::string preferences_file; // beside the history file
  std::string ui;               // UI
};

Paths derive_paths(const std::string& program_folder);

} // namespace tolvane::config
