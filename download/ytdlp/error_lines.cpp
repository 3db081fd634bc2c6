#include "download/ytdlp/error_lines.h"

#include "download/ytdlp/failure_reasons.h"
#include "download/ytdlp/markers.h"
#include "text/unicode.h"

namespace tolvane::download::ytdlp {

// A kept line is shown as a failure's raw line (its details), so no more of it is kept than that
// shows.
void ErrorLines::keep(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) {
    return;
  }
  lines_.emplace_back(text::first_chars(trimmed, raw_chars));
  if (lines_.size() > kept_lines) {
    lines_.pop_front();
  }
}

std::string ErrorLines::last_error() const {
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (marker_at(*it, 0, error_marker)) {
      return *it;
    }
  }
  return lines_.empty() ? std::string() : lines_.back();
}

} // namespace tolvane::download::ytdlp
