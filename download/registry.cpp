/*
 * Keeps the running and the waiting downloads under one mutex, which every public method takes. A
 * request passes through admit into running_ or the back of waiting_, and leaves the queue from
 * its front when ended or set_limit finds a slot. Nothing here starts a thread: the caller must
 * act on each returned StartOrder and later call ended with its id, or the slot stays taken.
 */
#include "download/registry.h"

#include <algorithm>
#include <utility>

#include "download/identity.h"

namespace tolvane::download {

// Folders are compared as plain text, so two spellings of one folder count as different downloads.
bool same_download(const DownloadKey& a, const DownloadKey& b) {
  return a.audio == b.audio && a.folder == b.folder &&
         video_identity(a.address, a.part) == video_identity(b.address, b.part);
}

Registry::Admission Registry::admit(DownloadKey key) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return {Admission::Kind::closed, 0, std::nullopt};
  }
  const bool running = std::any_of(running_.begin(), running_.end(),
                                   [&](const auto& r) { return same_download(r.second.key, key); });
  const bool waiting = std::any_of(waiting_.begin(), waiting_.end(),
                                   [&](const Waiting& w) { return same_download(w.key, key); });
  if (running || waiting) {
    return {Admission::Kind::duplicate, 0, std::nullopt};
  }
  // Refused requests use up no number; they carry 0, which is never given out because ids start at
  // 1.
  const DownloadId id = next_id_++;
  if (static_cast<int>(running_.size()) < limit_ && waiting_.empty()) {
    return {Admission::Kind::started, id, run_locked(id, std::move(key))};
  }
  waiting_.push_back({id, std::move(key)});
  return {Admission::Kind::queued, id, std::nullopt};
}

bool Registry::resolved(DownloadId id, const std::string& address) {
  std::lock_guard lock(mutex_);
  const auto self = running_.find(id);
  if (self == running_.end()) {
    return true;
  }
  DownloadKey named = self->second.key;
  named.address = address;
  if (same_download(named, self->second.key)) {
    return true; // the address it was admitted by already said which video it is
  }
  const bool running = std::any_of(running_.begin(), running_.end(), [&](const auto& r) {
    return r.first != id && same_download(r.second.key, named);
  });
  const bool waiting = std::any_of(waiting_.begin(), waiting_.end(),
                                   [&](const Waiting& w) { return same_download(w.key, named); });
  // The old key stays in place and the entry keeps its slot until ended is called.
  if (running || waiting) {
    return false;
  }
  self->second.key = std::move(named);
  return true;
}

std::vector<StartOrder> Registry::ended(DownloadId id) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
  return start_waiting_locked();
}

Registry::CancelResult Registry::cancel(DownloadId id) {
  std::lock_guard lock(mutex_);
  if (const auto it = running_.find(id); it != running_.end()) {
    // The entry stays, so until ended is called the slot is taken and the same request is still a
    // duplicate.
    it->second.stop.request_stop();
    return CancelResult::stopping;
  }
  const auto it =
      std::find_if(waiting_.begin(), waiting_.end(), [&](const Waiting& w) { return w.id == id; });
  if (it == waiting_.end()) {
    return CancelResult::unknown;
  }
  waiting_.erase(it);
  return CancelResult::dequeued;
}

std::vector<StartOrder> Registry::set_limit(int limit) {
  std::lock_guard lock(mutex_);
  // A lower limit stops nothing. If three run and it drops to two, the first end frees no slot and
  // the second lets one start.
  limit_ = std::clamp(limit, min_parallel, max_parallel);
  return start_waiting_locked();
}

int Registry::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

std::vector<DownloadId> Registry::close() {
  std::lock_guard lock(mutex_);
  // Later calls to ended see this flag and start nothing.
  closed_ = true;
  for (auto& [id, r] : running_) {
    r.stop.request_stop();
  }
  std::vector<DownloadId> gone;
  for (const Waiting& w : waiting_) {
    gone.push_back(w.id);
  }
  waiting_.clear();
  return gone;
}

bool Registry::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t Registry::running() const {
  std::lock_guard lock(mutex_);
  return running_.size();
}

std::size_t Registry::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

// The caller must hold mutex_, which cannot be locked twice. Each run_locked call grows running_,
// which ends the loop at the limit.
std::vector<StartOrder> Registry::start_waiting_locked() {
  std::vector<StartOrder> orders;
  while (!closed_ && !waiting_.empty() && static_cast<int>(running_.size()) < limit_) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    orders.push_back(run_locked(next.id, std::move(next.key)));
  }
  return orders;
}

StartOrder Registry::run_locked(DownloadId id, DownloadKey key) {
  // The token shares its state with the entry's stop source, so cancel and close reach the worker
  // through it.
  Running& r = running_[id];
  r.key = key;
  return {id, std::move(key), r.stop.get_token()};
}

} // namespace tolvane::download
