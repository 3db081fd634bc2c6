// A polite pace between the starts of a list's items: the site answers a burst of requests with
// 412 (its risk control), and each item is a yt-dlp run of several requests. Each start takes the
// next moment at least the gap after the one before; what the page asked first starts first.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tolvane::download {

class StartPace {
public:
  using Clock = std::chrono::steady_clock;

  // How long a start asked for at now waits: until gap after the start before it (none for the
  // first, or when that start is long past). The moment is taken, whether or not it is used.
  Clock::duration reserve(Clock::time_point now, Clock::duration gap);

private:
  std::mutex mutex_;
  std::optional<Clock::time_point> last_;
};

// Waits for delay or the stop, whichever comes first; false when the stop came.
bool wait_unless_stopped(StartPace::Clock::duration delay, const std::stop_token& stop);

} // namespace tolvane::download
