// The page's download operations onto download/: a request admitted there, its worker started
// here on a thread of its own with the page's sink when a slot is free. Cancel, the limit and the
// quit act on the same registry.
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "bridge/api.h"
#include "bridge/page_functions.h"
#include "bridge/page_reports.h"
#include "download/journal.h"
#include "download/registry.h"
#include "download/request.h"
#include "download/start_checks.h"
#include "download/start_pace.h"
#include "download/worker.h"
#include "history/history_store.h"

namespace tolvane {

using download::Registry;

namespace {

// The sentence the page shows about the files a killed run left, or "" when it left none.
std::string leftovers_sentence(const std::vector<std::string>& removed) {
  if (removed.empty()) {
    return "";
  }
  std::string names;
  for (const std::string& path : removed) {
    names += (names.empty() ? "" : "、") + path;
  }
  return "上次运行未正常结束，已删除它留下的 " + std::to_string(removed.size()) +
         " 个未完成的文件：" + names;
}

// A download that waited for its turn runs with the choices of now, and its cookies.txt may have
// gone meanwhile: the start's own refusal on its row, before yt-dlp is asked anything.
bool cookies_file_still_there(const Settings& settings, download::ReportSink& sink) {
  const std::optional<std::string> refusal = download::cookies_file_refusal(settings.choices);
  if (!refusal) {
    return true;
  }
  sink.progress({0LL, "❌ 无法开始", *refusal, "", ""});
  sink.ended(download::Ending::failed);
  return false;
}

} // namespace

Api::Api(Settings settings, bridge::Desktop& desktop)
    : settings_(std::move(settings)), desktop_(desktop), registry_(std::make_unique<Registry>()),
      pace_(std::make_unique<download::StartPace>()),
      journal_(std::make_unique<download::Journal>(
          download::journal_file_beside(settings_.history_file))),
      preferences_(settings_.preferences_file), ytdlp_now_(settings_.ytdlp),
      history_(std::make_unique<history::Store>(settings_.history_file)) {
  // Before any download of this run can start: what the file lists is the last run's alone.
  leftovers_notice_ = leftovers_sentence(journal_->clear_leftovers());
}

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
  if (auto refusal = download::cookies_file_refusal(download_choices())) {
    return {false, *refusal, 0, "cookies"};
  }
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
  journal_->started(id, order.key.folder);
  known_.add_folder(order.key.folder);
  _row_state(id, "running");
  try {
    // Detached: a download never keeps the program alive. The worker holds copies, with the
    // choices of this moment; its sink reports through this Api, which in the program is never
    // destroyed.
    Settings settings = settings_;
    settings.choices = download_choices();
    std::thread([this, settings = std::move(settings), order = std::move(order)]() mutable {
      bridge::PageReports sink(*this, order.id);
      if (cookies_file_still_there(settings, sink) && wait_for_turn(settings, order, sink)) {
        settings.ytdlp = ytdlp_for_download(order.stop);
        download::_stoppable_worker(settings, order.key.address, order.key.folder, order.key.audio,
                                    sink, order.stop, order.key.part);
      }
      worker_ended(order.id);
    }).detach();
  } catch (const std::exception& e) {
    _progress(0LL, "❌ 异常", e.what());
    _row_state(id, "failed");
    worker_ended(id);
  }
}

bool Api::wait_for_turn(const Settings& settings, const download::StartOrder& order,
                        download::ReportSink& sink) {
  // Only a list's items are paced: a download the user starts by hand is one request.
  if (order.key.part <= 0) {
    return true;
  }
  const std::chrono::seconds gap(settings.choices.start_pace_seconds);
  const auto delay = pace_->reserve(download::StartPace::Clock::now(), gap);
  if (delay > download::StartPace::Clock::duration::zero()) {
    sink.progress({1LL, "⏳ 稍候开始…",
                   "与上一项间隔 " + std::to_string(settings.choices.start_pace_seconds) +
                       " 秒开始，以免网站拒绝访问（412）",
                   "", ""});
  }
  if (!download::wait_unless_stopped(delay, order.stop)) {
    sink.ended(download::Ending::cancelled);
    return false;
  }
  return true;
}

void Api::worker_ended(long long id) {
  journal_->ended(id);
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
  // Nothing runs any more: the failed downloads' partial files go with their rows.
  if (registry_->running() == 0) {
    journal_->discard_failed();
  }
  if (close_) {
    close_();
  }
}

void Api::_download_failed(long long id) const {
  journal_->failed(id);
}

void Api::dismiss(long long id) {
  journal_->discard(id);
}

void Api::_file_finished(const DownloadItem& item) const {
  known_.add_file(item.path, item.folder);
}

void Api::_file_named(long long id, std::string_view line) const {
  journal_->named(id, line);
}

bool Api::_resolved_to(long long id, std::string_view address) const {
  return registry_->resolved(id, std::string(address));
}

std::size_t Api::active_downloads() const {
  return registry_->running() + registry_->waiting();
}

} // namespace tolvane
