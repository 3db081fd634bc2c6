// The yt-dlp command lines of one download: the download itself, which also names its item (title,
// duration, resolution) or, for an address of several items, lists them and downloads nothing;
// the probe that only names or lists; and the danmaku's own run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"

namespace tolvane::download {

// What the download prints of each item before it downloads it, one line per item, read by
// ytdlp::item_line (download/ytdlp/probe_answer.h). The item's number is blank for a single video;
// the title comes last, so that a "|" inside it stays part of it, and as a JSON string, so that a
// line break inside it does too.
inline constexpr std::string_view probe_template =
    "%(playlist_index|)s|%(duration)s|%(resolution)s|%(title)j";
// Before each item's line in the download's own output: what sets it apart from yt-dlp's
// progress lines (read by ytdlp::item_line).
inline constexpr std::string_view item_line_prefix = "tolvane-item|";
// What the download prints after its item's line: the address of the page yt-dlp read the item
// from, after a prefix of its own (read by ytdlp::address_line). A short link names its video only
// there, once yt-dlp has followed it.
inline constexpr std::string_view address_template = "%(webpage_url)s";
inline constexpr std::string_view address_line_prefix = "tolvane-address|";
// What a video download prints of the format it chose (after format selection, before the
// download), after a prefix of its own: the height, the codec string and the dynamic range, read by
// ytdlp::format_line (download/ytdlp/saved_format.h).
inline constexpr std::string_view format_template = "%(height)s|%(vcodec)s|%(dynamic_range)s";
inline constexpr std::string_view format_line_prefix = "tolvane-format|";
// What a download prints once its file is in its final place, after every post-processor of it
// (merge, conversion, embedding) and the move: the path as a JSON string, after a prefix of its
// own (read by ytdlp::moved_line). For a single video nothing follows but yt-dlp's own exit.
inline constexpr std::string_view moved_template = "%(filepath)j";
inline constexpr std::string_view moved_line_prefix = "tolvane-moved|";
inline constexpr std::string_view output_name_template = "%(title)s.%(ext)s";
// One item of several: its number keeps two items of the same title apart.
inline constexpr std::string_view part_name_template = "%(title)s P%(playlist_index)02d.%(ext)s";

// The same with the video's id after the title ("测试视频 [BV1xx411c7mD].mp4"): the name of a
// video whose title names a file that holds another one (download/saved_videos.h).
inline constexpr std::string_view distinct_name_template = "%(title)s [%(id)s].%(ext)s";
inline constexpr std::string_view distinct_part_name_template =
    "%(title)s P%(playlist_index)02d [%(id)s].%(ext)s";

// Which item of an address of several a download takes: 0 for the address as it is, else the
// item's number (from 1) as the download's listing gave it.
using PartNumber = long long;

// The listing alone: one probe_template line per item, nothing downloaded, the items of a list
// not resolved (--flat-playlist), so that a long collection is listed quickly; for a list whose
// items the download's own run could not list (see naming_download_command).
std::vector<std::string> probe_command(const std::string& ytdlp, const std::string& address,
                                       const DownloadChoices& choices = {}, PartNumber part = 0);

// Both carry the user's cookie source (--cookies-from-browser NAME or --cookies FILE)
// before the address, and its video format string the height limit. With a part it takes only
// that item (--playlist-items).
std::vector<std::string> download_command(const std::string& ytdlp, const std::string& output,
                                          const std::string& address, bool audio,
                                          const DownloadChoices& choices = {}, PartNumber part = 0);

// The download that tells its item first: each item's probe_template line, after
// item_line_prefix, printed before its download starts, then its page's address_template line
// after address_line_prefix (and, for a video, its format_template line after
// format_line_prefix), and its moved_template line after moved_line_prefix once the file is in
// place. listing: an address of several items
// prints one line per item without resolving them (--flat-playlist) and downloads nothing, while
// a single video downloads as it is; so one run both finds what an address holds and downloads
// it. A list whose extractor resolves every item (formats and all) cannot be listed flat: its
// items are skipped (ytdlp::skipped_entry says so), and the probe lists them. Without listing (a
// part already chosen, or a list of one item) every item downloads.
std::vector<std::string> naming_download_command(const std::string& ytdlp,
                                                 const std::string& output,
                                                 const std::string& address, bool audio,
                                                 const DownloadChoices& choices, PartNumber part,
                                                 bool listing);

// The video format string: H.264 video with M4A sound, then any MP4 video with M4A sound, then any
// video with any sound, then the best single file. With a height limit every alternative gets
// [height<=N], so each falls back to the best at or below the limit; 0 means no limit.
std::string video_format(int max_height);
// The same without the H.264 alternative, for a download whose format sort picks the codec.
std::string any_codec_video_format(int max_height);

// The -S format sort of the codec and HDR choices, empty when there is none: yt-dlp ranks every
// format by it, so a codec or HDR the video lacks falls back to the next best by itself. The
// height comes before the codec, so a codec never costs resolution; the HDR wish comes first.
std::string format_sort(const DownloadChoices& choices);

// The video's format arguments: -f, and -S when there is a sort. The default (AVC, no HDR) keeps
// AVC first in the format string itself and sorts nothing.
std::vector<std::string> video_format_arguments(const DownloadChoices& choices);

// The subtitles wanted (every language but the danmaku, which yt-dlp offers as one more) and the
// danmaku's own language.
inline constexpr std::string_view subtitle_languages = "all,-danmaku";
inline constexpr std::string_view danmaku_language = "danmaku";

// Whether the danmaku comes with the video in the download's own run: only when no subtitles are
// converted or embedded, which would take the danmaku's XML for a subtitle file and fail on it.
// The run then has --ignore-errors, without which yt-dlp fails the whole video when a subtitle
// track cannot be fetched; with it a failed track is a warning, while every other error still
// ends the run with a non-zero status (yt-dlp 2025.04.30: _write_subtitles, trouble).
bool danmaku_in_download(bool audio, const DownloadChoices& choices);

// The download's options for its subtitles, cover and a danmaku that comes in the same run.
// Subtitles and danmaku belong to a video: sound only takes the cover alone.
std::vector<std::string> extra_arguments(bool audio, const DownloadChoices& choices);

// The danmaku's own short run after a video, where it cannot come in the download's
// (danmaku_in_download): the track alone, named as the video is (output is the download's).
std::vector<std::string> danmaku_command(const std::string& ytdlp, const std::string& output,
                                         const std::string& address, const DownloadChoices& choices,
                                         PartNumber part);

// The cookie arguments of the choices: none, ["--cookies-from-browser", NAME] or
// ["--cookies", FILE].
std::vector<std::string> cookie_arguments(const DownloadChoices& choices);

// ["--playlist-items", "N"] for a part, none for the address as it is.
std::vector<std::string> part_arguments(PartNumber part);

// The text as a literal part of yt-dlp's output template: every "%" doubled.
std::string template_literal(std::string_view text);

// The folder joined to the file-name template (a part's own for a part) by folder_with_separator.
std::string output_argument(std::string_view folder, PartNumber part = 0);
// The same with the distinct name's template.
std::string distinct_output_argument(std::string_view folder, PartNumber part = 0);

// The folder with the system's separator at its end, none added when it already ends with one
// (or, on Windows, is a bare drive such as D:). One implementation per platform.
std::string folder_with_separator(std::string_view folder);

} // namespace tolvane::download
