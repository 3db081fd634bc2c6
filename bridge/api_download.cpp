// The page's download operations onto download/: a request admitted there, its worker started
// here on a thread of its own with the page's sink when a slot is free. Cancel, the limit and the
// quit act on the same registry.
#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "bridge/api.h"
#include "bridge/page_functions.h"
#include "bridge/page_reports.h"
#include "download/registry.h"
#include "download/request.h"
#include "download/worker.h"
#include "history/history_store.h"

namespace tolvane {

using download::Registry;

Api::Api(Settings settings, bridge::Desktop& desktop)
    : settings_(std::move(settings)), desktop_(desktop), registry_(std::make_unique<Registry>()),
      preferences_(settings_.preferences_file),
      history_(std::make_unique<history::Store>(settings_.history_file)) {}

Api::~Api() = default;

StartResult Api::download(const std::string& url, bool audio, const std::string& outdir) {
  return admit_download(url, audio, outdir, 0);
}

StartResult Api::downloadPart(const std::string& url, bool audio, const std::string& outdir,
                              long long part) {
  if (auto refusal = download::part_refusal(part)) {
    return *refusal;
  }
  return admit_download(url, audio, outdir, part);
}

StartResult Api::admit_download(const std::string& url, bool audio, const std::string& outdir,
                                long long part) {
  download::RequestOutcome outcome =
      download::admit_request(*registry_, settings_, url, audio, outdir, part);
  if (outcome.admission) {
    if (outcome.admission->start) {
      start_worker(std::move(*outcome.admission->start));
    } else {
      _row_state(outcome.admission->id, "queued");
    }
  }
  return outcome.answer;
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
      download::_stoppable_worker(settings, order.key.address, order.key.folder, order.key.audio,
                                  sink, order.stop, order.key.part);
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
    _js(bridge::page::readyToQuit, {});
  }
}

StartResult Api::cancel(long long id) {
  const Registry::CancelResult result = registry_->cancel(id);
  if (result == Registry::CancelResult::dequeued) {
    _row_state(id, "cancelled");
  }
  return download::cancel_answer(result, id);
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
    _js(bridge::page::readyToQuit, {});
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
