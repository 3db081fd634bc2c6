// The page's health check: yt-dlp's version and ffmpeg, asked on a thread of its own so that the
// window never waits for it.
#include <exception>
#include <thread>

#include "bridge/api.h"
#include "download/health.h"

namespace tolvane {

namespace {

constexpr std::chrono::seconds version_limit{20};

} // namespace

void Api::checkHealth() {
  // Detached like a download: in the program the Api is never destroyed.
  std::thread([this, settings = settings_] {
    try {
      const download::HealthNotice notice = download::health_notice(
          download::check_health(settings, version_limit), download::local_today());
      _js("showHealth", {notice.version, notice.warning, notice.fix});
    } catch (...) {
      // A thread failing to report leaves the page as it was; nothing else depends on it.
    }
  }).detach();
}

} // namespace tolvane
