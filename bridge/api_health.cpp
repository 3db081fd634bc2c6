// The page's health check onto download/health: yt-dlp's version and ffmpeg, asked on a thread
// of its own so that the window never waits for it.
#include <thread>

#include "bridge/api.h"
#include "download/health.h"

namespace tolvane {

void Api::checkHealth() {
  // Detached like a download: in the program the Api is never destroyed.
  std::thread([this, settings = settings_] {
    try {
      const download::HealthNotice notice = download::health_report(settings);
      _js(bridge::page::showHealth, {notice.version, notice.warning, notice.fix});
    } catch (...) {
      // A thread failing to report leaves the page as it was; nothing else depends on it.
    }
  }).detach();
}

} // namespace tolvane
