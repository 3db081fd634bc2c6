/*
 * Builds yt-dlp's argument lists and turns what it prints into fields, texts and paths.
 * parse_probe_output splits what the probe template printed. A download's output lines go, in
 * order, through two small stateful classes: FinishedFile::observe lets later paths replace
 * earlier ones, and ErrorLines::keep holds a short tail for last_error. newest_entry looks for the
 * result by modification time instead, without using any output.
 */
#include "download/worker_steps.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "text/path_utf8.h"
#include "text/unicode.h"

namespace tolvane::download {

namespace fs = std::filesystem;

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

// The text between prefix and suffix when the line has both.
std::optional<std::string_view> between(std::string_view line, std::string_view prefix,
                                        std::string_view suffix) {
  // The length test keeps prefix and suffix from sharing characters. A line holding only the
  // [Merger] prefix starts and ends with the same quote; without the test the length below would
  // wrap around and an empty path would come back.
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

std::vector<std::string> probe_command(const std::string& ytdlp, const std::string& address) {
  return {ytdlp, "--skip-download", "--print", std::string(probe_template), address};
}

std::vector<std::string> download_command(const std::string& ytdlp, const std::string& output,
                                          const std::string& address, bool audio) {
  if (audio) {
    return {ytdlp,        "-x", "--audio-format", "mp3",  "--audio-quality", "0", "--newline",
            "--progress", "-o", output,           address};
  }
  // Formats are tried left to right: H.264 video with m4a audio, mp4 video with m4a, the best
  // video and audio of any kind, then the best single file. --newline gives each progress update a
  // line of its own. --no-mtime keeps the server's date off the file, which would upset the order
  // in newest_entry.
  return {ytdlp,
          "-f",
          "bv*[vcodec^=avc1]+ba[ext=m4a]/bv*[ext=mp4]+ba[ext=m4a]/bv*+ba/b",
          "--merge-output-format",
          "mp4",
          "--no-mtime",
          "--windows-filenames",
          "--newline",
          "--progress",
          "-o",
          output,
          address};
}

std::string output_argument(std::string_view folder) {
  std::string out(folder);
#ifdef _WIN32
  const bool ends_with_separator = !out.empty() && (out.back() == '\\' || out.back() == '/');
  // "D:" alone means the drive's current directory; a backslash after it would make it the drive's
  // root.
  const bool bare_drive = out.size() == 2 && out[1] == ':' &&
                          ((out[0] >= 'A' && out[0] <= 'Z') || (out[0] >= 'a' && out[0] <= 'z'));
  if (!ends_with_separator && !bare_drive) {
    out.push_back('\\');
  }
#else
  if (out.empty() || out.back() != '/') {
    out.push_back('/');
  }
#endif
  out.append(output_name_template);
  return out;
}

ProbeFields parse_probe_output(std::string_view out) {
  const std::string_view trimmed = text::trim(out);
  if (trimmed.empty()) {
    return {"未知", "?", "?"};
  }
  std::vector<std::string_view> fields;
  std::string_view rest = trimmed;
  // Stops after three fields and drops whatever follows a third bar. "Song|212" gives "?" as the
  // resolution, while an empty field between two bars stays empty.
  for (std::size_t i = 0; i < 3; ++i) {
    const auto bar = rest.find('|');
    fields.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(bar + 1);
  }
  const auto field = [&](std::size_t i) {
    return i < fields.size() ? std::string(fields[i]) : std::string("?");
  };
  return {field(0), field(1), field(2)};
}

std::string probe_failure_detail(const CapturedRun& probe) {
  const std::string& source = probe.err_tail.empty() ? probe.out_tail : probe.err_tail;
  // Two cuts: the last 500 characters, then the first 150 of those. A text of 600 characters shows
  // its characters 101 to 250.
  std::string text(text::last_chars(source, 500));
  std::replace(text.begin(), text.end(), '\n', ' ');
  return std::string(text::first_chars(text, 150));
}

// to_chars with a precision rounds the exact binary value, ties to even, as printf does in the
// C locale; it never looks at the locale that gtk_init sets.
std::string size_text(std::uintmax_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1048576.0;
  // The largest 64-bit count gives 17592186044416.0, 16 characters, so the buffer cannot run out.
  // 1310720 bytes are exactly 1.25 and give "1.2 MB".
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, megabytes, std::chars_format::fixed, 1);
  return std::string(buf, result.ptr) + " MB";
}

std::string local_time_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char buf[16];
  const std::size_t n = std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return std::string(buf, n);
}

// The spellings of yt-dlp 2023.03.04 (YoutubeDL.py, downloader/common.py,
// postprocessor/ffmpeg.py).
void FinishedFile::observe(std::string_view line) {
  // A merge prints one download destination per stream, such as T.f137.mp4 and then T.f140.m4a,
  // and neither is the result. Those go to destination_, while the forms that name a finished file
  // set final_, the latest one winning.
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
    // The reason follows the last "; ", so a title that itself contains "; " stays whole. Without
    // a separator the entire rest is taken.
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

void ErrorLines::keep(std::string_view line) {
  const std::string_view trimmed = text::trim(line);
  if (trimmed.empty()) {
    return;
  }
  // Trimming first lets last_error find "ERROR:" at the very start of an indented line. Once 16
  // more lines have been kept after it, an error line is gone.
  lines_.emplace_back(text::first_chars(trimmed, 150));
  if (lines_.size() > kept_lines) {
    lines_.pop_front();
  }
}

std::string ErrorLines::last_error() const {
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (it->starts_with("ERROR:")) {
      return *it;
    }
  }
  return lines_.empty() ? std::string() : lines_.back();
}

bool is_ytdlp_temporary(std::string_view name) {
  for (const std::string_view suffix : {".part", ".ytdl", ".temp"}) {
    if (name.ends_with(suffix)) {
      return true;
    }
  }
  // These marks stand inside the name, where the suffix test misses them: T.mp4.part-Frag12 ends
  // in a number and T.temp.mp4 in an ordinary extension.
  if (name.find(".part-Frag") != std::string_view::npos ||
      name.find(".temp.") != std::string_view::npos) {
    return true;
  }
  // T.f137.mp4: one stream of a merge still waiting for its partner.
  const auto ext = name.rfind('.');
  // With the only dot at position 0, ext - 1 below would wrap around.
  if (ext == std::string_view::npos || ext == 0) {
    return false;
  }
  const auto format = name.rfind('.', ext - 1);
  if (format == std::string_view::npos) {
    return false;
  }
  // For T.f137.mp4 this is "f137", an f followed by digits, so the name counts as temporary;
  // T.final.mp4 does not.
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
  // Given an error_code, a folder that cannot be opened ends the loop instead of throwing. If a
  // later increment fails, the entries gathered so far still count. Subfolders are entries too.
  fs::directory_iterator it(text::path_from_utf8(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = text::utf8_from_path(it->path().filename());
    if (name.starts_with('.') || is_ytdlp_temporary(name)) {
      continue;
    }
    std::error_code time_ec;
    const auto time = fs::last_write_time(it->path(), time_ec);
    if (time_ec) {
      throw std::runtime_error("无法读取 " + text::utf8_from_path(it->path()) + ": " + time_ec.message());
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

} // namespace tolvane::download
