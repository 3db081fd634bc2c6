// The texts and formats of the reports a download sends the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace tolvane::download {

inline constexpr std::string_view video_phase = "⬇ 下载视频";
inline constexpr std::string_view audio_phase = "🎵 下载音频";
// A file of the title's name holds another video: this one is saved under its own name.
inline constexpr std::string_view saved_apart_words =
    "同名文件是另一个视频，这个视频另存为带编号的文件名";
inline constexpr std::string_view saved_apart_note = "同名文件是另一个视频，已另存";

// The row's note when yt-dlp ended with an error after it had put the finished file in place
// (and the file was in the history already): the exit status follows.
inline constexpr std::string_view exit_after_file_words = "文件已完整保存，yt-dlp 结束时退出码 ";

// A failure shows at most this many characters of its reason.
inline constexpr std::size_t failure_text_chars = 150;

// Bytes in units of 1048576 with one decimal, exact halves to the even neighbour, then " MB".
std::string size_text(std::uintmax_t bytes);

// The local wall-clock time now, "%H:%M:%S".
std::string local_time_text();

// The local date now, "%Y-%m-%d": the day a history entry is shown under.
std::string local_day_text();

// The broken-down local time of t. One implementation per platform.
std::tm local_time(std::time_t t);

} // namespace tolvane::download
