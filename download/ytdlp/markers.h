// The words by which the program reads yt-dlp's output, in yt-dlp's own spelling (2023.03.04:
// YoutubeDL.py, downloader/common.py, postprocessor/ffmpeg.py), and the one case rule for them.
//
// The case rule: a marker, a word that tells what a line is, matches whatever the case of its
// ASCII letters ("[MERGER] x" is a merger line, as the line rules have always had it). What a line
// carries is read as yt-dlp writes it: the name after the key "Destination:", and the numbers of a
// progress line (line_rules.cpp). Only ASCII letters fold: the markers are ASCII, and a Kelvin sign
// or a dotted capital I in a line does not make it one of yt-dlp's. For the line rules' markers
// that is exactly what full Unicode lower-casing of the line would find; line_rules_test checks it
// over every code point.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace tolvane::download::ytdlp {

// --- tags: which part of yt-dlp speaks; each begins with "[", which the line rules rely on -------

inline constexpr std::string_view download_tag = "[download]";
inline constexpr std::string_view merger_tag = "[Merger]";
inline constexpr std::string_view extract_audio_tag = "[ExtractAudio]";
inline constexpr std::string_view video_convertor_tag = "[VideoConvertor]";
inline constexpr std::string_view info_tag = "[info]";
inline constexpr std::string_view embed_subtitle_tag = "[EmbedSubtitle]";
inline constexpr std::string_view embed_thumbnail_tag = "[EmbedThumbnail]";

// --- phrases after a tag, and the error line's own marker ----------------------------------------

// [download] Destination: T.f137.mp4
inline constexpr std::string_view destination_phrase = "Destination";
// [Merger] Merging formats into "T.mp4"
inline constexpr std::string_view merging_phrase = "Merging formats into";
// [ExtractAudio] Post-process file T.mp3 exists, skipping
inline constexpr std::string_view post_process_phrase = "Post-process file";
inline constexpr std::string_view exists_phrase = "exists, skipping";
// [ExtractAudio] Not converting audio T.mp3; file is already in target format mp3
inline constexpr std::string_view not_converting_phrase = "Not converting audio";
// [download] T.mp4 has already been downloaded, and: ... has already been downloaded and merged
inline constexpr std::string_view already_downloaded_phrase = "has already been downloaded";
inline constexpr std::string_view and_merged_phrase = "and merged";
// Deleting original file T.m4a (pass -k to keep): a conversion is done, its source goes. The
// line has no tag.
inline constexpr std::string_view deleting_original_phrase = "Deleting original file";
// What is saved beside the media or put into it (YoutubeDL.py _write_subtitles and
// _write_thumbnails, postprocessor/ffmpeg.py, postprocessor/embedthumbnail.py; 2025.04.30):
// [info] Writing video subtitles to: T.zh-Hans.srt
inline constexpr std::string_view writing_subtitles_phrase = "Writing video subtitles to:";
// [info] Video subtitle zh-Hans.srt is already present
inline constexpr std::string_view video_subtitle_phrase = "Video subtitle";
// [info] Writing video thumbnail 0 to: T.jpg
inline constexpr std::string_view writing_thumbnail_phrase = "Writing video thumbnail";
// [info] Video thumbnail is already present, and: Video thumbnail 0 is already present
inline constexpr std::string_view video_thumbnail_phrase = "Video thumbnail";
inline constexpr std::string_view already_present_phrase = "is already present";
// [EmbedSubtitle] Embedding subtitles in "T.mp4"
inline constexpr std::string_view embedding_subtitles_phrase = "Embedding subtitles in";
// [EmbedThumbnail] mutagen: Adding thumbnail to "T.mp4" (or ffmpeg:, atomicparsley:)
inline constexpr std::string_view adding_thumbnail_phrase = "Adding thumbnail to";
// The danmaku's language, in a subtitle file's name: T.danmaku.xml
inline constexpr std::string_view danmaku_name_part = ".danmaku.";
// [download] T does not pass filter (!format_id) | (!playlist_index), skipping .. (utils/_utils.py
// match_filter_func, 2025.04.30)
inline constexpr std::string_view not_pass_filter_phrase = "does not pass filter";
// ERROR: [generic] Unable to download webpage: HTTP Error 404
inline constexpr std::string_view error_marker = "ERROR:";

// --- what a line carries, read as written --------------------------------------------------------

// The key a destination's name follows after one space: "Destination: T.mp4".
inline constexpr std::string_view destination_key = "Destination:";
// What stands between a name and the words after it: "T.mp3; file is already in target format".
inline constexpr std::string_view name_end = "; ";

// --- matching by the case rule -------------------------------------------------------------------

// A phrase is a run of markers with one space between each: {merger_tag, merging_phrase} is
// "[Merger] Merging formats into".
using Phrase = std::initializer_list<std::string_view>;

// The marker stands at pos in line.
bool marker_at(std::string_view line, std::size_t pos, std::string_view marker);

// The phrase stands at pos in line.
bool phrase_at(std::string_view line, std::size_t pos, Phrase phrase);

// What follows the phrase and one space at the start of the line, or nothing.
std::optional<std::string_view> after_phrase(std::string_view line, Phrase phrase);

// What precedes one space and the phrase at the end of the line, or nothing.
std::optional<std::string_view> before_phrase(std::string_view line, Phrase phrase);

} // namespace tolvane::download::ytdlp
