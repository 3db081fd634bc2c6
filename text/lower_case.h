// Lower case as the page's String.prototype.toLowerCase gives it, for matching the page's
// searches in the host: Unicode's full lower-case mapping with no locale's tailoring, the final
// sigma by its context (ICU's root case mapping).
#pragma once

#include <string>
#include <string_view>

namespace tolvane::text {

// utf8 must be valid UTF-8, as every text of the history is.
std::string lower_case(std::string_view utf8);

} // namespace tolvane::text
