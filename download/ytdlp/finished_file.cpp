/*
 * Works out which file a yt-dlp run produced, by reading its output line by line and, separately,
 * by comparing folder listings. Lines go through observe() in printed order, since later ones
 * override earlier ones: they set a final path, the latest download destination and whether a
 * conversion is still rewriting the final file. The queries (whole_final_path, is_partial,
 * streams_unmerged, candidates) answer from that state as it stands. The folder route needs
 * entry_names() called before the download, because newest_new_entry() accepts just names absent
 * from that listing.
 */
#include "download/ytdlp/finished_file.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "download/commands.h"
#include "download/ytdlp/markers.h"
#include "download/ytdlp/side_files.h"
#include "text/name_bytes.h"
#include "text/path_utf8.h"
#include "text/unicode.h"

namespace tolvane::download::ytdlp {

namespace fs = std::filesystem;

namespace {

// "T.mp4" from "\"T.mp4\"".
std::optional<std::string_view> quoted(std::string_view text) {
  // A lone quote is both front and back, so without the size test size() - 2 would wrap around.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return std::nullopt;
  }
  return text.substr(1, text.size() - 2);
}

// The name after the destination key and one space, at the start of text.
std::optional<std::string_view> destination_name(std::string_view text) {
  if (!text.starts_with(destination_key) || text.size() == destination_key.size() ||
      text[destination_key.size()] != ' ') {
    return std::nullopt;
  }
  return text.substr(destination_key.size() + 1);
}

// The name after "; Destination: " anywhere in text.
std::optional<std::string_view> destination_after_name_end(std::string_view text) {
  // The source name printed before the destination may itself contain name_end, so each occurrence
  // is tried until one is followed by the destination key.
  for (std::size_t at = text.find(name_end); at != std::string_view::npos;
       at = text.find(name_end, at + 1)) {
    if (const auto name = destination_name(text.substr(at + name_end.size()))) {
      return name;
    }
  }
  return std::nullopt;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name after the last folder separator of either platform.
std::string_view entry_name(std::string_view path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// What yt-dlp appends to a destination's name for the files it writes before the destination:
// ".part" (the download under way), ".ytdl" (a fragmented download's resume notes),
// ".part-Frag3" (one fragment) and ".part-Frag3.part" (that fragment still arriving).
bool is_partial_suffix(std::string_view suffix) {
  if (suffix == ".part" || suffix == ".ytdl") {
    return true;
  }
  constexpr std::string_view fragment = ".part-Frag";
  if (!suffix.starts_with(fragment)) {
    return false;
  }
  // ".part-Frag3.part" leaves "3.part", then "3". With no digits left, as in ".part-Frag.part",
  // all_digits refuses the empty text.
  std::string_view index = suffix.substr(fragment.size());
  if (index.ends_with(".part")) {
    index.remove_suffix(std::string_view(".part").size());
  }
  return all_digits(index);
}

// "T.temp.mp4" for "T.mp4": where yt-dlp's ffmpeg steps write before they rename.
std::string temp_name(std::string_view name) {
  const auto ext = name.rfind('.');
  if (ext == std::string_view::npos || ext == 0) {
    // A name without an extension, or whose only dot is its first character, gets the mark at its
    // end: "T" gives "T.temp".
    return std::string(name) + ".temp";
  }
  return std::string(name.substr(0, ext)) + ".temp" + std::string(name.substr(ext));
}

// "WARNING: You have requested merging of multiple formats but ffmpeg is not installed. The
// formats won't be merged."
bool is_merge_warning(std::string_view line) {
  return line.starts_with("WARNING:") && line.find("merging") != std::string_view::npos &&
         line.find("ffmpeg") != std::string_view::npos;
}

// The code points that take part in comparing a name with a title: letters and digits. yt-dlp
// puts full-width forms (＂＊：？｜＜＞⧸⧹) for the characters a name may not hold; those, like
// ASCII punctuation and spaces, are left out.
std::u32string comparable(std::string_view utf8) {
  static constexpr std::u32string_view replaced = U"＂＊：？｜＜＞⧸⧹＃＄＆";
  std::u32string out;
  // Case is kept. 0x2000 to 0x206F is Unicode's general punctuation and 0x3000 the ideographic
  // space, so "A: B?" and "A： B？" both reduce to "AB".
  for (const char32_t c : text::to_u32(utf8)) {
    const bool ascii_word =
        (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    const bool other_word = c > 0x7F && !(c >= 0x2000 && c <= 0x206F) && c != 0x3000 &&
                            replaced.find(c) == std::u32string_view::npos;
    if (ascii_word || other_word) {
      out += c;
    }
  }
  return out;
}

} // namespace

// A line is tried against each of yt-dlp's accounts in turn; the first it matches is its meaning.
bool FinishedFile::observe(std::string_view line) {
  // A recognised tag counts as used even when no name can be read from the rest: a merger line
  // without quotes returns true and changes nothing.
  if (is_merge_warning(line)) {
    merge_warning_ = std::string(line);
  } else if (const auto deleted = after_phrase(line, {deleting_original_phrase})) {
    // A subtitle or cover converted or embedded ends no conversion of the media.
    if (!is_side_file(deleted->substr(0, deleted->rfind(" (")))) {
      converting_ = false;
    }
  } else if (const auto merged = after_phrase(line, {merger_tag, merging_phrase})) {
    if (const auto name = quoted(*merged)) {
      set_final(*name);
    }
  } else if (const auto extracted = after_phrase(line, {extract_audio_tag})) {
    observe_extract_audio(*extracted);
  } else if (const auto converted = after_phrase(line, {video_convertor_tag})) {
    if (const auto name = destination_after_name_end(*converted)) {
      start_conversion(*name);
    }
  } else if (const auto download = after_phrase(line, {download_tag})) {
    return observe_download(*download);
  } else {
    return false;
  }
  return true;
}

void FinishedFile::observe_extract_audio(std::string_view rest) {
  if (const auto name = destination_name(rest)) {
    start_conversion(*name);
  } else if (const auto skipped = after_phrase(rest, {post_process_phrase})) {
    // Nothing is written in this case or the next, so final_ is set directly: no temp name is
    // recorded and converting_ stays as it was.
    if (const auto name = before_phrase(*skipped, {exists_phrase})) {
      final_ = std::string(*name);
    }
  } else if (const auto kept = after_phrase(rest, {not_converting_phrase})) {
    // Cut at the last name_end, so a name that contains one stays whole; with none present the
    // whole rest is the name.
    final_ = std::string(kept->substr(0, kept->rfind(name_end)));
  }
}

bool FinishedFile::observe_download(std::string_view rest) {
  if (const auto done = before_phrase(rest, {already_downloaded_phrase})) {
    final_ = std::string(*done);
    already_downloaded_ = true;
  } else if (const auto merged =
                 before_phrase(rest, {already_downloaded_phrase, and_merged_phrase})) {
    final_ = std::string(*merged);
    already_downloaded_ = true;
  } else if (const auto name = destination_name(rest)) {
    // A subtitle fetched beside the video is this download's (its .part is too), but never the
    // file it produced.
    if (!is_side_file(*name)) {
      destination_ = std::string(*name);
    }
    // destination_ holds just the latest media name, while this list keeps them all. After
    // T.f137.mp4 and T.f140.m4a, is_partial must still recognise the first stream and its .part.
    destination_names_.emplace_back(entry_name(*name));
  } else {
    return false; // progress, mostly
  }
  return true;
}

// Also remembers the bare name, so that is_partial can recognise the temp file ffmpeg writes for
// it, and ends a conversion in progress.
void FinishedFile::set_final(std::string_view path) {
  final_ = std::string(path);
  final_names_.emplace_back(entry_name(path));
  converting_ = false;
}

void FinishedFile::start_conversion(std::string_view path) {
  // Must come before the flag is raised, because set_final clears it.
  set_final(path);
  converting_ = true;
}

// Empty while a conversion runs, as the named file may be half written. The flag falls when yt-dlp
// deletes the media original or another step names a final file.
std::optional<std::string> FinishedFile::whole_final_path() const {
  return converting_ ? std::nullopt : final_;
}

// Takes a bare entry name, not a path; the stored paths are cut down to their last part before
// comparing.
bool FinishedFile::is_partial(std::string_view name) const {
  // During a conversion neither the target being written nor the source being read is a finished
  // result.
  if (converting_ && ((final_ && name == entry_name(*final_)) ||
                      (destination_ && name == entry_name(*destination_)))) {
    return true;
  }
  for (const std::string& d : destination_names_) {
    if (name.size() > d.size() && name.starts_with(d) && is_partial_suffix(name.substr(d.size()))) {
      return true;
    }
    // A destination counts under its own name just when it is an intermediate, such as the stream
    // T.f137.mp4; a plain T.mp4 does not.
    if (name == temp_name(d) || (name == d && is_ytdlp_temporary(d))) {
      return true;
    }
  }
  return std::any_of(final_names_.begin(), final_names_.end(),
                     [&](const std::string& f) { return name == temp_name(f); });
}

// True when the last destination is a single stream such as T.f140.m4a and no later line named a
// final file, so the streams were left apart.
bool FinishedFile::streams_unmerged() const {
  return !final_ && destination_ && is_ytdlp_temporary(entry_name(*destination_)) &&
         !entry_name(*destination_).ends_with(".part");
}

// Both entries can be the same path, for example when the downloaded audio needed no converting.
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

// Puts the folder's real bytes back into a line that shows the folder without its invalid ones, so
// that the path can be opened. The line is unchanged when the folder has no such bytes.
std::string with_folder_bytes(std::string_view line, const std::string& folder) {
  const std::string printed = text::without_invalid_bytes(folder);
  // An empty printed form would make the prefix a bare "/", which matches every separator in the
  // line.
  if (printed == folder || printed.empty()) {
    return std::string(line);
  }
  // The closing slash keeps a folder "/d/ab" from matching inside "/d/abc/T.mp4".
  const std::string printed_prefix = printed + '/';
  const std::string real_prefix = folder + '/';
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t found = line.find(printed_prefix, at);
    if (found == std::string_view::npos) {
      out.append(line.substr(at));
      return out;
    }
    out.append(line.substr(at, found - at));
    out += real_prefix;
    // Continues after the match in the original line, so inserted text is never searched again.
    at = found + printed_prefix.size();
  }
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
  // This also keeps ext - 1 below from wrapping around when the dot comes first.
  if (ext == std::string_view::npos || ext == 0) {
    return false;
  }
  const auto format = name.rfind('.', ext - 1);
  if (format == std::string_view::npos) {
    return false;
  }
  // For "T.f137.mp4" ext is 6 and format is 1, so id is the 4 characters "f137". "T.final.mp4"
  // fails on its letters.
  const std::string_view id = name.substr(format + 1, ext - format - 1);
  return id.size() >= 2 && id[0] == 'f' && all_digits(id.substr(1));
}

// An unreadable folder gives an empty list, and an error midway gives the names read so far.
std::vector<std::string> entry_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(text::path_from_utf8(folder), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(text::utf8_from_path(it->path().filename()));
  }
  // newest_new_entry looks names up by binary search, which needs this order.
  std::sort(names.begin(), names.end());
  return names;
}

// A title with nothing comparable, such as "?!", matches no file; otherwise an empty prefix would
// match every name.
bool named_after_title(std::string_view name, std::string_view title) {
  const std::u32string wanted = comparable(title);
  return !wanted.empty() && comparable(name).starts_with(wanted);
}

// before must be sorted as entry_names returns it. A folder that cannot be opened gives nothing,
// but an unreadable time throws: skipping that entry could let an older one pass as the newest.
std::optional<std::string> newest_new_entry(const std::string& folder,
                                            const std::vector<std::string>& before,
                                            std::string_view title) {
  struct Entry {
    fs::path path;
    fs::file_time_type time;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(text::path_from_utf8(folder), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = text::utf8_from_path(it->path().filename());
    if (name.starts_with('.') || is_ytdlp_temporary(name) || is_side_file(name) ||
        std::binary_search(before.begin(), before.end(), name) || !named_after_title(name, title)) {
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
  // Newest first; the stable sort leaves equal times in listing order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.time > b.time; });
  return text::utf8_from_path(entries.front().path);
}

// Reads the path as a JSON string after the prefix, so escaped quotes and line breaks in a name
// come back intact. Other JSON types and the empty string give nothing.
std::optional<std::string> moved_line(std::string_view line) {
  if (!line.starts_with(moved_line_prefix)) {
    return std::nullopt;
  }
  line.remove_prefix(moved_line_prefix.size());
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  // With exceptions off, malformed text yields a discarded value, which is_string() rejects before
  // get_ref could throw on a wrong type.
  const auto parsed = nlohmann::json::parse(line, nullptr, false);
  if (!parsed.is_string() || parsed.get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return parsed.get<std::string>();
}

} // namespace tolvane::download::ytdlp
