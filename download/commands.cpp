/*
 * Turns a download's choices into yt-dlp argument vectors; it runs nothing and keeps no state
 * between calls. Small builders each give one group of arguments (format, extras, part, cookies),
 * empty when the choice asks for nothing, and the command functions join them. A command starts
 * with the program and ends with the part, the cookies and the address, in that order. The naming
 * download depends on that order: it takes the finished download command and inserts its print
 * options just before this tail. The output arguments are built apart, a folder made literal and
 * followed by a live name template.
 */
#include "download/commands.h"

#include <array>
#include <span>

namespace tolvane::download {

namespace {

void append(std::vector<std::string>& to, const std::vector<std::string>& items) {
  to.insert(to.end(), items.begin(), items.end());
}

} // namespace

// The browser wins when both sources are set, so at most one cookie option is given. The result
// has either two elements or none, a size naming_download_command counts on.
std::vector<std::string> cookie_arguments(const DownloadChoices& choices) {
  if (!choices.cookies_browser.empty()) {
    return {"--cookies-from-browser", choices.cookies_browser};
  }
  if (!choices.cookies_file.empty()) {
    return {"--cookies", choices.cookies_file};
  }
  return {};
}

bool danmaku_in_download(bool audio, const DownloadChoices& choices) {
  return !audio && choices.danmaku && choices.subtitles == Extra::none;
}

std::vector<std::string> extra_arguments(bool audio, const DownloadChoices& choices) {
  std::vector<std::string> argv;
  // This cannot meet either subtitle branch below, since it requires Extra::none; so --sub-langs
  // is given at most once and one language list never replaces the other.
  if (danmaku_in_download(audio, choices)) {
    append(argv, {"--write-subs", "--sub-langs", std::string(danmaku_language), "--ignore-errors"});
  }
  if (!audio && choices.subtitles == Extra::beside) {
    append(argv, {"--write-subs", "--sub-langs", std::string(subtitle_languages), "--convert-subs",
                  "srt"});
  } else if (!audio && choices.subtitles == Extra::embedded) {
    // Without --write-subs yt-dlp removes the files once they are inside the MP4.
    append(argv, {"--sub-langs", std::string(subtitle_languages), "--embed-subs"});
  }
  if (choices.cover == Extra::beside) {
    append(argv, {"--write-thumbnail", "--convert-thumbnails", "jpg"});
  } else if (choices.cover == Extra::embedded) {
    append(argv, {"--embed-thumbnail", "--convert-thumbnails", "jpg"});
  }
  return argv;
}

// Takes the same output template, part and cookies as the download, so that the track is named
// after the same item. No format arguments are needed, as no video is fetched.
std::vector<std::string> danmaku_command(const std::string& ytdlp, const std::string& output,
                                         const std::string& address, const DownloadChoices& choices,
                                         PartNumber part) {
  std::vector<std::string> argv{ytdlp,
                                "--skip-download",
                                "--write-subs",
                                "--sub-langs",
                                std::string(danmaku_language),
                                "--newline",
                                "-o",
                                output};
  append(argv, part_arguments(part));
  append(argv, cookie_arguments(choices));
  argv.push_back(address);
  return argv;
}

namespace {

// Video and sound alternatives, each video one limited to the height.
std::string limited_format(std::span<const std::string_view> videos,
                           std::span<const std::string_view> sounds, int max_height) {
  // 720 gives "[height<=720]"; zero or a negative height gives no filter at all.
  const std::string limit = max_height > 0 ? "[height<=" + std::to_string(max_height) + "]" : "";
  std::string format;
  // The two lists are read by the same index, so sounds needs at least as many entries as videos.
  for (std::size_t i = 0; i < videos.size(); ++i) {
    if (i > 0) {
      format += '/';
    }
    // The limit sits between video and sound because a filter belongs to the format before it;
    // after the sound it would test the audio's height. With 720 the first H.264 alternative is
    // "bv*[vcodec^=avc1][height<=720]+ba[ext=m4a]" and the last is "b[height<=720]".
    format.append(videos[i]).append(limit).append(sounds[i]);
  }
  return format;
}

} // namespace

std::string video_format(int max_height) {
  constexpr std::array<std::string_view, 4> videos{"bv*[vcodec^=avc1]", "bv*[ext=mp4]", "bv*", "b"};
  constexpr std::array<std::string_view, 4> sounds{"+ba[ext=m4a]", "+ba[ext=m4a]", "+ba", ""};
  return limited_format(videos, sounds, max_height);
}

std::string any_codec_video_format(int max_height) {
  constexpr std::array<std::string_view, 3> videos{"bv*[ext=mp4]", "bv*", "b"};
  constexpr std::array<std::string_view, 3> sounds{"+ba[ext=m4a]", "+ba", ""};
  return limited_format(videos, sounds, max_height);
}

// The fields are joined in order of weight. HDR with Codec::compatible gives
// "hdr:dv,res,vcodec:avc", Codec::small without HDR "res,+vcodec:hevc", and Codec::automatic with
// HDR just "hdr:dv".
std::string format_sort(const DownloadChoices& choices) {
  std::vector<std::string_view> fields;
  if (choices.hdr) {
    // Dolby Vision is the top of yt-dlp's HDR order, so everything from it down is ranked.
    fields.push_back("hdr:dv");
  }
  switch (choices.codec) {
  case Codec::compatible:
    // Without HDR nothing is added: the empty result tells video_format_arguments to prefer AVC
    // through the format string instead.
    if (choices.hdr) {
      fields.insert(fields.end(), {"res", "vcodec:avc"});
    }
    break;
  case Codec::small:
    // Reversed with HEVC as the limit: HEVC, then the codecs yt-dlp ranks above it (VP9, AV1),
    // and only then those below it (AVC).
    fields.insert(fields.end(), {"res", "+vcodec:hevc"});
    break;
  case Codec::automatic:
    break;
  }
  std::string sort;
  for (const std::string_view field : fields) {
    if (!sort.empty()) {
      sort += ',';
    }
    sort.append(field);
  }
  return sort;
}

std::vector<std::string> video_format_arguments(const DownloadChoices& choices) {
  const std::string sort = format_sort(choices);
  // yt-dlp takes the first alternative that matches, and sorting only ranks formats within it.
  // With HDR wanted, an H.264 alternative in front would therefore win before the sort could
  // prefer an HDR format, so every sorted download uses the string without it.
  if (choices.codec == Codec::compatible && sort.empty()) {
    return {"-f", video_format(choices.max_height)};
  }
  std::vector<std::string> argv{"-f", any_codec_video_format(choices.max_height)};
  if (!sort.empty()) {
    append(argv, {"-S", sort});
  }
  return argv;
}

std::vector<std::string> part_arguments(PartNumber part) {
  // Negative numbers count as no part too, as in the output arguments.
  if (part <= 0) {
    return {};
  }
  return {"--playlist-items", std::to_string(part)};
}

std::vector<std::string> probe_command(const std::string& ytdlp, const std::string& address,
                                       const DownloadChoices& choices, PartNumber part) {
  std::vector<std::string> argv{ytdlp, "--skip-download", "--flat-playlist", "--print",
                                std::string(probe_template)};
  append(argv, part_arguments(part));
  append(argv, cookie_arguments(choices));
  argv.push_back(address);
  return argv;
}

std::vector<std::string> download_command(const std::string& ytdlp, const std::string& output,
                                          const std::string& address, bool audio,
                                          const DownloadChoices& choices, PartNumber part) {
  std::vector<std::string> argv;
  // Sound ignores the height, codec and HDR choices; of the extras only the cover can still apply.
  if (audio) {
    argv = {ytdlp, "-x",        "--audio-format", "mp3", "--audio-quality",
            "0",   "--newline", "--progress",     "-o",  output};
  } else {
    argv = {ytdlp};
    append(argv, video_format_arguments(choices));
    append(argv, {"--merge-output-format", "mp4", "--no-mtime", "--windows-filenames", "--newline",
                  "--progress", "-o", output});
  }
  append(argv, extra_arguments(audio, choices));
  // Nothing may be added between or after these last three groups without changing the tail count
  // in naming_download_command.
  append(argv, part_arguments(part));
  append(argv, cookie_arguments(choices));
  argv.push_back(address);
  return argv;
}

std::vector<std::string> naming_download_command(const std::string& ytdlp,
                                                 const std::string& output,
                                                 const std::string& address, bool audio,
                                                 const DownloadChoices& choices, PartNumber part,
                                                 bool listing) {
  std::vector<std::string> argv = download_command(ytdlp, output, address, audio, choices, part);
  // --print alone would make the run quiet and a simulation: the progress lines and the download
  // are wanted too.
  std::vector<std::string> naming{
      "--no-quiet", "--no-simulate",
      "--print",    "video:" + std::string(item_line_prefix) + std::string(probe_template),
      "--print",    "video:" + std::string(address_line_prefix) + std::string(address_template)};
  // Sound has no video format to report, so its output carries no such line.
  if (!audio) {
    naming.insert(naming.end(), {"--print", "video:" + std::string(format_line_prefix) +
                                                std::string(format_template)});
  }
  naming.insert(naming.end(), {"--print", "after_move:" + std::string(moved_line_prefix) +
                                              std::string(moved_template)});
  // Repeated match filters are alternatives: an item passes when either holds. A single video has
  // no playlist_index and passes the first; a list's resolved item has both fields and fails both.
  if (listing) {
    // The items of a list whose extractor resolves them (formats and all) are skipped before
    // their download: only a video outside any list, or a list's item left unresolved, passes.
    naming.insert(naming.begin(), {"--flat-playlist", "--match-filter", "!playlist_index",
                                   "--match-filter", "!format_id"});
  }
  // Before the item, the cookies and the address, which stay last as in every command line.
  const auto tail = static_cast<std::ptrdiff_t>(part_arguments(part).size() +
                                                cookie_arguments(choices).size() + 1);
  // The tail is counted by calling the same builders with the same arguments as download_command.
  // Part 3 with a browser's cookies gives 2 + 2 + 1 = 5, so the options go in before
  // "--playlist-items"; a wrong count could split an option from its value.
  argv.insert(argv.end() - tail, naming.begin(), naming.end());
  return argv;
}

// "100%" becomes "100%%", which yt-dlp's template expansion turns back into "100%".
std::string template_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '%') {
      out += '%';
    }
  }
  return out;
}

std::string output_argument(std::string_view folder, PartNumber part) {
  // The folder is a name, not part of the template: "%(id)s" or "100%" in it stay as written.
  std::string out = template_literal(folder_with_separator(folder));
  // Appended after the escaping, so that its fields are still expanded. The test matches
  // part_arguments: the name uses playlist_index only when --playlist-items is given.
  out.append(part > 0 ? part_name_template : output_name_template);
  return out;
}

std::string distinct_output_argument(std::string_view folder, PartNumber part) {
  std::string out = template_literal(folder_with_separator(folder));
  out.append(part > 0 ? distinct_part_name_template : distinct_name_template);
  return out;
}

} // namespace tolvane::download
