// Turns what the user pasted (a page address, a BV id or an av number) into the address handed
// to yt-dlp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::download {

// The address, or nothing when the input is not recognised. Pure: the input and the site's host
// name are all it reads.
std::optional<std::string> _resolve(std::string_view text, std::string_view site_host);

} // namespace tolvane::download
