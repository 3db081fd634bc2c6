#include "download/start_pace.h"

#include <algorithm>
#include <condition_variable>

namespace tolvane::download {

StartPace::Clock::duration StartPace::reserve(Clock::time_point now, Clock::duration gap) {
  std::lock_guard lock(mutex_);
  const Clock::time_point start = last_ ? std::max(now, *last_ + gap) : now;
  last_ = start;
  return start - now;
}

bool wait_unless_stopped(StartPace::Clock::duration delay, const std::stop_token& stop) {
  if (delay <= StartPace::Clock::duration::zero()) {
    return !stop.stop_requested();
  }
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing else is waited for: only the stop (through the token) wakes it before its time.
  woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

} // namespace tolvane::download
