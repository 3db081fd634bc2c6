#include "download/ytdlp/error_lines.h"

#include "download/ytdlp/failure_reasons.h"
#include "download/ytdlp/markers.h"
#include "text/unicode.h"

namespace tolvane::download::ytdlp {

bool is_error_line(std::string_view line) {
  return marker_at(line, 0, error_marker);
}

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

namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// "FileNotFoundError: [Errno 2] ...", "yt_dlp.utils.DownloadError: ...", "KeyboardInterrupt":
// a dotted Python name that names an exception, alone or before a colon.
bool exception_line(std::string_view line) {
  const std::size_t name_end =
      line.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.");
  const std::string_view name = line.substr(0, name_end);
  if (name.empty() || name.front() == '.' || (name.front() >= '0' && name.front() <= '9')) {
    return false;
  }
  if (name_end != std::string_view::npos && line[name_end] != ':') {
    return false;
  }
  return ends_with(name, "Error") || ends_with(name, "Exception") || ends_with(name, "Exit") ||
         ends_with(name, "Interrupt");
}

} // namespace

std::string ErrorLines::last_error() const {
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (marker_at(*it, 0, error_marker)) {
      return *it;
    }
  }
  // A crash in yt-dlp prints a traceback: its frames name yt-dlp's own files, its last line
  // says what went wrong.
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (exception_line(*it)) {
      return *it;
    }
  }
  return lines_.empty() ? std::string() : lines_.back();
}

} // namespace tolvane::download::ytdlp
