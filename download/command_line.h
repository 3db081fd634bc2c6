// A Windows command line that hands every argument to the child unchanged. Windows passes one
// string; the child's C runtime splits it again (the MSVCRT / CommandLineToArgvW rules), so each
// argument is quoted for those rules. No shell is involved, so "%", "^", "|" and "&" are
// ordinary characters here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::download {

// One argument after the first, quoted only when it must be: empty, or holding a space, a tab,
// a line break or a double quote.
void append_quoted_argument(std::string& out, std::string_view arg);

// The whole command line, the program first. The program is read by simpler rules (up to the
// next double quote, no escapes), so it is always quoted and may not hold a double quote itself:
// then there is no command line (nullopt).
std::optional<std::string> windows_command_line(const std::vector<std::string>& argv);

} // namespace tolvane::download
