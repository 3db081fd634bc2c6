// The output-folder rule shared by download, openFolder and the folder chooser: what the user
// typed becomes the one absolute folder that yt-dlp writes to and the page shows and opens.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::download {

// The folder a typed text means, or why it means none.
struct SettledFolder {
  std::string folder;  // absolute, when refusal is empty
  std::string refusal; // a message for the user, when the text names no usable folder
  bool ok() const { return refusal.empty(); }
};

// The folder trimmed of white space; blank means the default folder. "~" and "~/..." stand for
// home (the user's home folder as the desktop reports it; blank when unknown). A folder that is
// still relative is refused: relative to what the user cannot tell, so it would land somewhere
// unexpected. Touches no file.
SettledFolder settle_folder(std::string_view folder, std::string_view default_out,
                            std::string_view home);

// The default folder as this machine can have it: the configured one (the build's DEFAULT_OUT)
// while its parent folder is there (its drive, its desktop), else a folder of the same name on
// the user's desktop (desktop: the desktop folder as the platform reports it). A build's default
// may name a drive or an account of the machine it was made for; this one's user still gets
// their downloads on their own desktop. "~" means home, as in settle_folder. The configured text
// stays as it is when it means no absolute folder, or no desktop is known. Reads the file system.
std::string usable_default_folder(std::string_view configured, std::string_view desktop,
                                  std::string_view home);

// Where the folder chooser opens: the typed folder when it exists, else the default folder, else
// the default folder's nearest existing parent ("" when not even that exists).
std::string chooser_start(std::string_view typed, std::string_view default_out,
                          std::string_view home);

// Creates the folder with its parents; an existing folder is fine. Throws std::runtime_error
// with a readable message when it cannot be created.
void create_folder(const std::string& folder);

} // namespace tolvane::download
