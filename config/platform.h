// Which desktop the program runs on, as the page is told it (loadPreferences): the few things
// the page says differently there (the cookie choice on Windows) follow the host, never the
// web engine's user agent.
#pragma once

#include <string_view>

namespace tolvane::config {

// "windows" or "linux". One implementation per platform.
std::string_view platform_name();

} // namespace tolvane::config
