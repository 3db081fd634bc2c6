/*
 * Turns a saved danmaku XML into an ASS subtitle file beside it and removes the XML once the ASS
 * is written. The picture size travels as text: measured_resolution yields "WxH" or "", and
 * subtitles_size parses such text or falls back to the default size. write_danmaku_subtitles joins
 * the steps and turns a failed conversion into a reason in its result.
 */
#include "download/danmaku_subtitles.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

#include "danmaku/comments.h"
#include "download/health.h"
#include "download/process.h"
#include "files/file_ops.h"
#include "text/path_utf8.h"

namespace tolvane::download {

namespace {

constexpr std::string_view xml_extension = ".xml";
constexpr std::string_view ass_extension = ".ass";
// Beyond these a picture is no video yt-dlp hands out; the default is nearer the truth.
constexpr int smallest_side = 16;
constexpr int largest_side = 16384;

// The whole text must be one number in range: "1080p" fails because parsing stops before its end.
// side may be overwritten even when the answer is false.
bool read_side(std::string_view text, int& side) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), side);
  return error == std::errc() && end == text.data() + text.size() && side >= smallest_side &&
         side <= largest_side;
}

} // namespace

danmaku::VideoSize subtitles_size(std::string_view resolution) {
  const std::size_t x = resolution.find('x');
  danmaku::VideoSize size;
  if (x == std::string_view::npos || !read_side(resolution.substr(0, x), size.width) ||
      !read_side(resolution.substr(x + 1), size.height)) {
    // A fresh size, because size may be half filled: "1920xNA" has already put 1920 into width.
    return danmaku::VideoSize{};
  }
  return size;
}

std::string measured_resolution(const std::string& video_path, std::chrono::milliseconds limit) {
  const char* search_path = std::getenv("PATH");
  const auto ffprobe = find_on_path("ffprobe", search_path ? search_path : "");
  if (!ffprobe) {
    return "";
  }
  try {
    const CapturedRun run =
        run_captured({*ffprobe, "-v", "error", "-select_streams", "v:0", "-show_entries",
                      "stream=width,height", "-of", "csv=s=x:p=0", video_path},
                     limit);
    std::string_view out = run.out;
    // The line end has to go, or read_side would not reach the end of the height and the size
    // would fall back to the default.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
      out.remove_suffix(1);
    }
    return run.status == 0 ? std::string(out) : "";
  } catch (const std::exception&) {
    return "";
  }
}

std::string subtitles_path(std::string_view xml_path) {
  std::string_view stem = xml_path;
  // Only the path's characters are lowered, as the extension is lower case already: "T.XML" gives
  // "T.ass". A path without the extension keeps its whole name and gains ".ass".
  if (stem.size() >= xml_extension.size() &&
      std::equal(xml_extension.begin(), xml_extension.end(),
                 stem.end() - static_cast<std::ptrdiff_t>(xml_extension.size()),
                 [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? b - 'A' + 'a' : b); })) {
    stem.remove_suffix(xml_extension.size());
  }
  return std::string(stem) + std::string(ass_extension);
}

DanmakuSubtitles write_danmaku_subtitles(const std::string& xml_path, std::string_view resolution,
                                         const DownloadChoices& choices) {
  DanmakuSubtitles result;
  danmaku::Options options;
  options.video = subtitles_size(resolution);
  options.blocked_words = choices.danmaku_blocked;
  // The area is a percentage: 50 becomes a share of 0.5.
  options.layout.screen_share = choices.danmaku_area / 100.0;
  try {
    const danmaku::Conversion converted =
        danmaku::ass_from_xml(files::read_whole_file(xml_path), options);
    const std::string path = subtitles_path(xml_path);
    files::replace_file_contents(path, converted.ass);
    // Set only after the file is in place, so a throw in any step above leaves written false.
    result = DanmakuSubtitles{true, path, "", converted.shown};
  } catch (const danmaku::DamagedDanmaku& e) {
    result.reason = e.what();
    return result;
  } catch (const std::exception& e) {
    result.reason = std::string("无法写入弹幕字幕: ") + e.what();
    return result;
  }
  // A XML that will not go is only one file too many.
  std::error_code ignored;
  // Reached only with the ASS written, since both handlers return. The error_code form reports a
  // failed removal without throwing.
  std::filesystem::remove(text::path_from_utf8(xml_path), ignored);
  return result;
}

} // namespace tolvane::download
