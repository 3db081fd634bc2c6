// Names on disk are bytes: on Linux a file or folder name need not be UTF-8 (a folder copied from
// an old Latin-1 or GBK disk, a file written there). The page and the JSON files hold only valid
// UTF-8, so a name crosses into them escaped: each byte of an invalid sequence becomes the code
// point U+10FF00 + byte (U+10FF80..U+10FFFF, code points of the last private-use plane), and a
// name's own character from that range is escaped byte-wise the same way, so that unescaping
// gives back exactly the bytes. Valid UTF-8 without such characters is left as it is.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::text {

// The bytes as valid UTF-8, their invalid sequences escaped.
std::string escape_name_bytes(std::string_view bytes);

// The bytes that escape_name_bytes escaped: every U+10FF80..U+10FFFF as its byte, everything
// else as it stands.
std::string unescape_name_bytes(std::string_view text);

// The bytes with what is not UTF-8 left out, as a program that prints a name with errors
// ignored (yt-dlp) shows it.
std::string without_invalid_bytes(std::string_view bytes);

} // namespace tolvane::text
