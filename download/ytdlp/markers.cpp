/*
 * Compares text with markers in place, folding ASCII letters only and allocating nothing.
 * marker_at tests one marker, phrase_at chains it across single spaces, and after_phrase and
 * before_phrase anchor a phrase to the start or end of a line. Their results are views into the
 * caller's line, so that text must outlive them.
 */
#include "download/ytdlp/markers.h"

namespace tolvane::download::ytdlp {

namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::size_t phrase_size(Phrase phrase) {
  // An empty phrase is handled apart so that size() - 1 cannot wrap. "[Merger]" with "Merging
  // formats into" gives 8 + 20 + 1 = 29.
  std::size_t size = phrase.size() == 0 ? 0 : phrase.size() - 1; // the spaces between
  for (const std::string_view marker : phrase) {
    size += marker.size();
  }
  return size;
}

} // namespace

bool marker_at(std::string_view line, std::size_t pos, std::string_view marker) {
  // Testing pos first keeps the subtraction from wrapping.
  if (pos > line.size() || line.size() - pos < marker.size()) {
    return false;
  }
  for (std::size_t i = 0; i < marker.size(); ++i) {
    if (ascii_lower(line[pos + i]) != ascii_lower(marker[i])) {
      return false;
    }
  }
  return true;
}

bool phrase_at(std::string_view line, std::size_t pos, Phrase phrase) {
  bool first = true;
  for (const std::string_view marker : phrase) {
    if (!first) {
      if (pos >= line.size() || line[pos] != ' ') {
        return false;
      }
      ++pos;
    }
    if (!marker_at(line, pos, marker)) {
      return false;
    }
    pos += marker.size();
    first = false;
  }
  return true;
}

std::optional<std::string_view> after_phrase(std::string_view line, Phrase phrase) {
  const std::size_t size = phrase_size(phrase);
  if (line.size() <= size || line[size] != ' ' || !phrase_at(line, 0, phrase)) {
    return std::nullopt;
  }
  return line.substr(size + 1);
}

std::optional<std::string_view> before_phrase(std::string_view line, Phrase phrase) {
  const std::size_t size = phrase_size(phrase);
  if (line.size() <= size) {
    return std::nullopt;
  }
  // For "T.mp4 has already been downloaded" this is 33 - 27 - 1 = 5, leaving "T.mp4".
  const std::size_t space = line.size() - size - 1;
  if (line[space] != ' ' || !phrase_at(line, space + 1, phrase)) {
    return std::nullopt;
  }
  return line.substr(0, space);
}

} // namespace tolvane::download::ytdlp
