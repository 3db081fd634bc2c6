/*
 * Follows a download's output line by line and ends with a phrase about the extra files.
 * SideFiles::observe turns lines into flags, which side_file_note later weighs against the user's
 * choices, so the note is worth asking for only after the output has been read. MediaLines watches
 * the same kind of lines separately and remembers just whether the last destination named a side
 * file.
 */
#include "download/ytdlp/side_files.h"

#include <array>
#include <vector>

#include "download/ytdlp/markers.h"

namespace tolvane::download::ytdlp {

namespace {

// The extensions of yt-dlp's subtitle formats (and the site's danmaku) and of the cover images.
constexpr std::array side_extensions{".srt",  ".vtt",  ".ass",  ".ssa",  ".lrc",   ".ttml",
                                     ".dfxp", ".srv1", ".srv2", ".srv3", ".json3", ".xml",
                                     ".jpg",  ".jpeg", ".png",  ".webp"};

// Changes A to Z alone, whatever the locale, so the bytes of UTF-8 names pass through untouched.
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only the name is folded, so ext must be in lower case already, as side_extensions is:
// "Cover.JPG" matches ".jpg".
bool ends_with_folded(std::string_view name, std::string_view ext) {
  if (name.size() < ext.size()) {
    return false;
  }
  const std::string_view tail = name.substr(name.size() - ext.size());
  for (std::size_t i = 0; i < ext.size(); ++i) {
    if (ascii_lower(tail[i]) != ext[i]) {
      return false;
    }
  }
  return true;
}

std::string joined(const std::vector<std::string_view>& words, std::string_view between) {
  std::string out;
  for (const std::string_view word : words) {
    if (!out.empty()) {
      out.append(between);
    }
    out.append(word);
  }
  return out;
}

// The danmaku as saved: subtitles when asked for and made, else the site's XML as it came.
std::string_view danmaku_words(const DownloadChoices& choices, const SideFiles& saved) {
  if (!choices.danmaku_ass) {
    return "弹幕";
  }
  return saved.danmaku_subtitled() ? "弹幕字幕" : "弹幕（XML，未能转为字幕）";
}

} // namespace

// Flags are only ever raised here, never cleared, so one matching line is enough whatever follows
// it.
void SideFiles::observe(std::string_view line) {
  if (const auto info = after_phrase(line, {info_tag})) {
    if (const auto name = after_phrase(*info, {writing_subtitles_phrase})) {
      observe_subtitle(*name);
    } else if (const auto present = after_phrase(*info, {video_subtitle_phrase})) {
      // A subtitle left by an earlier run counts as written, since yt-dlp does not write it again.
      if (before_phrase(*present, {already_present_phrase})) {
        observe_subtitle(*present);
      }
    } else if (phrase_at(*info, 0, {writing_thumbnail_phrase}) ||
               (phrase_at(*info, 0, {video_thumbnail_phrase}) &&
                before_phrase(*info, {already_present_phrase}))) {
      cover_written_ = true;
    }
  } else if (const auto embedding = after_phrase(line, {embed_subtitle_tag})) {
    subtitles_embedded_ =
        subtitles_embedded_ || phrase_at(*embedding, 0, {embedding_subtitles_phrase});
  } else if (const auto adding = after_phrase(line, {embed_thumbnail_tag})) {
    // "ffmpeg: Adding thumbnail to ...": the tool's name comes first.
    const auto space = adding->find(' ');
    // Without the check for npos, space + 1 would wrap to 0 and the phrase would be tried at the
    // start of the text.
    cover_embedded_ = cover_embedded_ || (space != std::string_view::npos &&
                                          phrase_at(*adding, space + 1, {adding_thumbnail_phrase}));
  }
}

void SideFiles::observe_subtitle(std::string_view name) {
  // "danmaku.xml is already present" names the language and format alone.
  const bool danmaku = name.find(danmaku_name_part) != std::string_view::npos ||
                       name.starts_with(danmaku_name_part.substr(1));
  // The danmaku track does not raise subtitles_written_, so it cannot pass for the subtitles the
  // user asked for. A later danmaku name replaces the earlier one.
  if (danmaku) {
    danmaku_written_ = true;
    danmaku_path_ = std::string(name);
  } else {
    subtitles_written_ = true;
  }
}

// Needs the lines in the order they were printed. A destination line changes the state before the
// answer is given, so a side file's own destination line is already not media; other lines keep
// the last state.
bool MediaLines::is_media(std::string_view line) {
  if (const auto download = after_phrase(line, {download_tag})) {
    if (const auto name = after_phrase(*download, {destination_key})) {
      in_side_file_ = is_side_file(*name);
    }
  }
  return !in_side_file_;
}

bool is_side_file(std::string_view name) {
  for (const std::string_view ext : side_extensions) {
    if (ends_with_folded(name, ext)) {
      return true;
    }
  }
  return false;
}

std::string side_file_note(const DownloadChoices& choices, bool audio, const SideFiles& saved) {
  std::vector<std::string_view> beside;
  std::vector<std::string_view> inside;
  std::vector<std::string_view> missing;
  // Each extra lands in exactly one list, and embedded wins over written: a subtitle file that was
  // fetched and then embedded is told as inside.
  const auto place = [&](bool embedded, bool written, std::string_view what) {
    if (embedded) {
      inside.push_back(what);
    } else if (written) {
      beside.push_back(what);
    } else {
      missing.push_back(what);
    }
  };
  std::vector<std::string> parts;
  // For audio, subtitles and danmaku get this one sentence and are not also listed as missing; the
  // cover is still judged below.
  if (audio && (choices.subtitles != Extra::none || choices.danmaku)) {
    parts.emplace_back("仅音频不含字幕、弹幕");
  } else if (!audio) {
    if (choices.subtitles != Extra::none) {
      // When embedding was asked for but not seen, a written file still counts as saved beside the
      // media.
      place(choices.subtitles == Extra::embedded && saved.subtitles_embedded(),
            saved.subtitles_written(), "字幕");
    }
    if (choices.danmaku) {
      place(false, saved.danmaku_written(), danmaku_words(choices, saved));
    }
  }
  if (choices.cover != Extra::none) {
    place(choices.cover == Extra::embedded && saved.cover_embedded(), saved.cover_written(),
          "封面");
  }
  if (!beside.empty()) {
    parts.push_back("已保存" + joined(beside, "、"));
  }
  if (!inside.empty()) {
    parts.push_back("已嵌入" + joined(inside, "、"));
  }
  if (!missing.empty()) {
    parts.push_back("没有" + joined(missing, "、"));
  }
  // These views point into parts, so they are made after its last push_back. With an embedded
  // subtitle and a cover beside the file the result is "已保存封面，已嵌入字幕".
  std::vector<std::string_view> views(parts.begin(), parts.end());
  return joined(views, "，");
}

} // namespace tolvane::download::ytdlp
