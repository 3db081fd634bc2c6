// The output-folder rule shared by download and openFolder.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::bridge {

// The folder trimmed of white space; blank means the default folder.
std::string settle_folder(std::string_view folder, std::string_view default_out);

// Creates the folder with its parents; an existing folder is fine. Throws std::runtime_error
// with a readable message when it cannot be created.
void create_folder(const std::string& folder);

} // namespace tolvane::bridge
