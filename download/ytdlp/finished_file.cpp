#include "download/ytdlp/finished_file.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "text/path_utf8.h"

namespace tolvane::download::ytdlp {

namespace fs = std::filesystem;

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

// The text between prefix and suffix when the line has both.
std::optional<std::string_view> between(std::string_view line, std::string_view prefix,
                                        std::string_view suffix) {
  if (!line.starts_with(prefix) || line.size() < prefix.size() + suffix.size() ||
      !line.ends_with(suffix)) {
    return std::nullopt;
  }
  return line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

} // namespace

// The spellings of yt-dlp 2023.03.04 (YoutubeDL.py, downloader/common.py,
// postprocessor/ffmpeg.py).
void FinishedFile::observe(std::string_view line) {
  if (const auto merged = between(line, "[Merger] Merging formats into \"", "\"")) {
    final_ = std::string(*merged);
  } else if (starts_with(line, "[ExtractAudio] Destination: ")) {
    final_ = std::string(line.substr(std::string_view("[ExtractAudio] Destination: ").size()));
  } else if (const auto kept =
                 between(line, "[ExtractAudio] Post-process file ", " exists, skipping")) {
    final_ = std::string(*kept);
  } else if (starts_with(line, "[ExtractAudio] Not converting audio ")) {
    std::string_view rest =
        line.substr(std::string_view("[ExtractAudio] Not converting audio ").size());
    const auto reason = rest.rfind("; ");
    final_ = std::string(rest.substr(0, reason));
  } else if (starts_with(line, "[VideoConvertor] ")) {
    constexpr std::string_view marker = "; Destination: ";
    if (const auto at = line.find(marker); at != std::string_view::npos) {
      final_ = std::string(line.substr(at + marker.size()));
    }
  } else if (const auto done = between(line, "[download] ", " has already been downloaded")) {
    final_ = std::string(*done);
  } else if (const auto merged_done =
                 between(line, "[download] ", " has already been downloaded and merged")) {
    final_ = std::string(*merged_done);
  } else if (starts_with(line, "[download] Destination: ")) {
    destination_ = std::string(line.substr(std::string_view("[download] Destination: ").size()));
  }
}

std::vector<std::string> FinishedFile::candidates() const {
  std::vector<std::string> out;
  if (final_) {
    out.push_back(*final_);
  }
  if (destination_) {
    out.push_back(*destination_);
  }
  return out;
}

bool is_ytdlp_temporary(std::string_view name) {
  for (const std::string_view suffix : {".part", ".ytdl", ".temp"}) {
    if (name.ends_with(suffix)) {
      return true;
    }
  }
  if (name.find(".part-Frag") != std::string_view::npos ||
      name.find(".temp.") != std::string_view::npos) {
    return true;
  }
  // T.f137.mp4: one stream of a merge still waiting for its partner.
  const auto ext = name.rfind('.');
  if (ext == std::string_view::npos || ext == 0) {
    return false;
  }
  const auto format = name.rfind('.', ext - 1);
  if (format == std::string_view::npos) {
    return false;
  }
  const std::string_view id = name.substr(format + 1, ext - format - 1);
  return id.size() >= 2 && id[0] == 'f' && all_digits(id.substr(1));
}

std::optional<std::string> newest_entry(const std::string& folder) {
  struct Entry {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(text::path_from_utf8(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = text::utf8_from_path(it->path().filename());
    if (name.starts_with('.') || is_ytdlp_temporary(name)) {
      continue;
    }
    std::error_code time_ec;
    const auto time = fs::last_write_time(it->path(), time_ec);
    if (time_ec) {
      throw std::runtime_error("无法读取 " + text::utf8_from_path(it->path()) + ": " +
                               time_ec.message());
    }
    entries.push_back({it->path(), time});
  }
  if (entries.empty()) {
    return std::nullopt;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.time > b.time; });
  return text::utf8_from_path(entries.front().path);
}

} // namespace tolvane::download::ytdlp
