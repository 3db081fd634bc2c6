#include "download/command_line.h"

namespace tolvane::download {

void append_quoted_argument(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out.append(arg);
    return;
  }
  out.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are escapes: double them, then escape the quote.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote, backslashes must be doubled or they would escape it.
  out.append(2 * backslashes, '\\');
  out.push_back('"');
}

std::optional<std::string> windows_command_line(const std::vector<std::string>& argv) {
  if (argv.empty() || argv.front().find('"') != std::string::npos) {
    return std::nullopt;
  }
  std::string out = "\"" + argv.front() + "\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    out.push_back(' ');
    append_quoted_argument(out, argv[i]);
  }
  return out;
}

} // namespace tolvane::download
