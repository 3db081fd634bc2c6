// What a failure means to the user: yt-dlp's message lines that users actually meet, each with a
// short reason and what to do about it, in Chinese. The raw line stays beside the explanation.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "download/records.h"

namespace tolvane::download::ytdlp {

// yt-dlp's words for a full disk (or quota).
inline constexpr std::array<std::string_view, 2> disk_full_phrases{"No space left on device",
                                                                   "Disk quota exceeded"};
// What the worker adds to yt-dlp's message when the download's folder has gone while it ran.
inline constexpr std::string_view folder_gone_words = "保存文件夹不见了";

// The message says the disk (or the quota) is full.
bool is_disk_full(std::string_view message);

struct FailureReason {
  std::string_view reason;
  std::string_view advice;
  bool operator==(const FailureReason&) const = default;
};

// The explanation of the first table row whose phrase the message contains (ASCII letters in
// any case), or nothing for a message the table does not know.
std::optional<FailureReason> explain_failure(std::string_view message);

// One failure as the page shows it: the explanation when known (empty otherwise) and the raw line,
// shortened to raw_chars characters with a mark.
inline constexpr std::size_t raw_chars = 2000;

FailureExplanation explained_failure(std::string_view message);

// The detail a failure report shows under its headline: the reason when known, else the raw line
// shortened to detail_chars characters with a mark.
std::string failure_detail(const FailureExplanation& failure, std::size_t detail_chars);

} // namespace tolvane::download::ytdlp
