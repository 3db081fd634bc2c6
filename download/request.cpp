// The page's download requests: settle and create the folder, recognise the input, register the
// download, and run its worker on a thread of its own when a slot is free. Cancel, the limit and
// the quit act on the same registry.
#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "bridge/api.h"
#include "bridge/folders.h"
#include "bridge/page_reports.h"
#include "download/registry.h"

namespace tolvane {

using download::Registry;

Api::Api(Settings settings, bridge::Desktop& desktop)
    : settings_(std::move(settings)), desktop_(desktop), registry_(std::make_unique<Registry>()) {}

Api::~Api() = default;

StartResult Api::download(const std::string& url, bool audio, const std::string& outdir) {
  return admit_download(url, audio, outdir, 0);
}

StartResult Api::downloadPart(const std::string& url, bool audio, const std::string& outdir,
                              long long part) {
  if (part < 1) {
    return {false, "没有这个分P（编号 " + std::to_string(part) + "）"};
  }
  return admit_download(url, audio, outdir, part);
}

StartResult Api::admit_download(const std::string& url, bool audio, const std::string& outdir,
                                long long part) {
  // A refused request leaves nothing behind: the folder is made only once both the folder and
  // the input are known to be good.
  const bridge::SettledFolder settled =
      bridge::settle_folder(outdir, settings_.default_out, settings_.home_folder);
  if (!settled.ok()) {
    return {false, settled.refusal, 0, "outdir"};
  }
  const std::string& folder = settled.folder;
  const auto address = _resolve(url, settings_.site_host);
  if (!address) {
    return {false, "无法识别的视频标识: " + url};
  }
  try {
    bridge::create_folder(folder);
  } catch (const std::exception& e) {
    return {false, e.what(), 0, "outdir"};
  }
  auto admission = registry_->admit({*address, audio, folder, part});
  switch (admission.kind) {
  case Registry::Admission::Kind::duplicate:
    return {false, std::string("这个视频已在下载或排队中（同一格式、同一文件夹）: ") + url};
  case Registry::Admission::Kind::closed:
    return {false, "正在退出，不再开始新的下载"};
  case Registry::Admission::Kind::queued:
    _row_state(admission.id, "queued");
    break;
  case Registry::Admission::Kind::started:
    start_worker(std::move(*admission.start));
    break;
  }
  return {true, "started", admission.id};
}

void Api::start_worker(download::StartOrder order) {
  const long long id = order.id;
  _row_state(id, "running");
  try {
    // Detached: a download never keeps the program alive. The worker holds copies, with the
    // choices of this moment; its sink reports through this Api, which in the program is never
    // destroyed.
    Settings settings = settings_;
    settings.choices = download_choices();
    std::thread([this, settings = std::move(settings), order = std::move(order)] {
      bridge::PageReports sink(*this, order.id);
      _stoppable_worker(settings, order.key.address, order.key.folder, order.key.audio, sink,
                        order.stop, order.key.part);
      worker_ended(order.id);
    }).detach();
  } catch (const std::exception& e) {
    _progress(0LL, "❌ 异常", e.what());
    _row_state(id, "failed");
    worker_ended(id);
  }
}

void Api::worker_ended(long long id) {
  for (auto& next : registry_->ended(id)) {
    start_worker(std::move(next));
  }
  // After the worker's last report, in the same order through the channel: the page has had
  // every addItem before it hears that it may close.
  if (registry_->closed() && registry_->running() == 0) {
    _js("readyToQuit", {});
  }
}

StartResult Api::cancel(long long id) {
  switch (registry_->cancel(id)) {
  case Registry::CancelResult::unknown:
    return {false, "没有这个正在进行或排队的下载（编号 " + std::to_string(id) + "）", id};
  case Registry::CancelResult::dequeued:
    _row_state(id, "cancelled");
    return {true, "cancelled", id};
  case Registry::CancelResult::stopping:
    break;
  }
  return {true, "stopping", id};
}

int Api::setMaxParallel(long long n) {
  const int limit =
      static_cast<int>(std::clamp<long long>(n, Registry::min_parallel, Registry::max_parallel));
  for (auto& next : registry_->set_limit(limit)) {
    start_worker(std::move(next));
  }
  return registry_->limit();
}

void Api::quit() {
  for (const long long id : registry_->close()) {
    _row_state(id, "cancelled");
  }
  if (registry_->running() == 0) {
    _js("readyToQuit", {});
  }
}

void Api::closeWindow() {
  if (close_) {
    close_();
  }
}

std::size_t Api::active_downloads() const {
  return registry_->running() + registry_->waiting();
}

} // namespace tolvane
