// Paths derived at start from where the running executable lives.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::config {

// The program's one application id: the launcher, the icons, the AppStream metainfo, the
// single-instance name on the session bus and (on Linux) the data folder are named after it.
inline constexpr std::string_view app_id = "io.github.tolvane.Tolvane";

// The folder holding the running executable (never the working directory). One implementation per
// platform.
std::string program_folder();

// Where an installed program keeps its page, relative to the executable's folder
// (<prefix>/bin → <prefix>/share/tolvane).
inline constexpr std::string_view installed_share = "../share/tolvane";

// Whether the executable in program_folder runs from an installed prefix: its page is under
// ../share/tolvane. A build folder or a portable folder has the page beside the executable.
bool runs_installed(const std::string& program_folder);

struct Paths {
  std::string program_folder;
  std::string data_folder;      // history.json, preferences.json: the files the user's work leaves
  std::string history_file;     // HISTORY_FILE
  std::string preferences_file; // beside the history file
  std::string ui;               // UI
  std::string icon;             // the window icon of an installed program; blank otherwise
  // The history file beside the executable that an installed program carries over once into the
  // data folder; blank when the data folder is that folder.
  std::string carried_history;
};

// The name of the installed program's folder for the user's files inside the platform's folder
// for them: the application id on Linux, "Tolvane" on Windows. One implementation per platform.
std::string_view data_folder_name();

// Installed: the page under the prefix and the user's files in
// <user_data_dir>/<data_folder_name()> (user_data_dir as the platform gives it: XDG's
// $XDG_DATA_HOME, else ~/.local/share; Windows' %APPDATA%). Otherwise everything beside the
// executable. Touches no file.
Paths derive_paths(const std::string& program_folder, const std::string& user_data_dir,
                   bool installed);

} // namespace tolvane::config
