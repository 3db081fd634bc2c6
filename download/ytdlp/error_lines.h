// The lines of a download's output that no line rule used, kept for the message of a failure.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace tolvane::download::ytdlp {

// The line is one of yt-dlp's error reports ("ERROR: ..."), read by the markers' case rule.
bool is_error_line(std::string_view line);

class ErrorLines {
public:
  static constexpr std::size_t kept_lines = 16;
  void keep(std::string_view line);
  // The last line starting with "ERROR:", else the exception line of a Python traceback (its
  // "SomeError: words" line, never a frame of it), else the last line kept, else "".
  std::string last_error() const;

private:
  std::deque<std::string> lines_;
};

} // namespace tolvane::download::ytdlp
