// What 更新 tells the user when an updater (pipx upgrade, pip install -U, yt-dlp -U) has ended:
// the new version, or why it failed in Chinese, from the updater's own words.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::download {

struct UpdaterEnd {
  enum class How { exited, timed_out, not_started };
  How how = How::exited;
  int status = 0;
  std::string output;            // the end of what it wrote, both streams
  long long limit_seconds = 180; // the time limit it outran, when it did
};

// "" when it succeeded; else the reason, in words the user can act on.
std::string update_failure(const UpdaterEnd& end);

// The line shown after a successful update: from the version before and the one found after.
std::string update_success(const std::string& before, const std::string& after);

} // namespace tolvane::download
