// The page's download request: settle and create the folder, recognise the input, and hand the
// work to a thread of its own.
#include <exception>
#include <memory>
#include <thread>

#include "bridge/api.h"
#include "bridge/folders.h"
#include "bridge/page_reports.h"

namespace tolvane {

StartResult Api::download(const std::string& url, bool audio, const std::string& outdir) {
  // A refused request leaves nothing behind: the folder is made only once both the folder and
  // the input are known to be good.
  const bridge::SettledFolder settled =
      bridge::settle_folder(outdir, settings_.default_out, settings_.home_folder);
  if (!settled.ok()) {
    return {false, settled.refusal, "outdir"};
  }
  const std::string& folder = settled.folder;
  const auto address = _resolve(url, settings_.site_host);
  if (!address) {
    return {false, "无法识别的视频标识: " + url};
  }
  try {
    bridge::create_folder(folder);
  } catch (const std::exception& e) {
    return {false, e.what(), "outdir"};
  }
  try {
    // Detached: a download never keeps the program alive. The worker holds copies and its own
    // sink, which reports through this Api: in the program the Api is never destroyed.
    auto sink = std::make_unique<bridge::PageReports>(*this);
    Settings settings = settings_;
    settings.choices = download_choices();
    std::thread([settings = std::move(settings), address = *address, folder, audio,
                 sink = std::move(sink)] {
      _worker(settings, address, folder, audio, *sink);
    }).detach();
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  return {true, "started"};
}

} // namespace tolvane
