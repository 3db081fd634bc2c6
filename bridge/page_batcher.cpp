#include "bridge/page_batcher.h"

#include <algorithm>
#include <utility>

#include "bridge/bootstrap.h"

namespace tolvane::bridge {

namespace {

void open_dispatcher_call(std::string& text) {
  text += "window.";
  text += page_dispatcher;
  text += "([\n";
}

constexpr std::string_view dispatcher_call_close = "]);";

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

} // namespace

bool is_plain_call(std::string_view text, std::size_t name_length) {
  if (name_length == 0 || text.size() < name_length + 2 || text[name_length] != '(' ||
      text.back() != ')') {
    return false;
  }
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(name_length),
                     is_name_char);
}

PageBatcher::PageBatcher(PageEvaluator& evaluator, BatchLimits limits)
    : evaluator_(evaluator), limits_(limits) {}

bool PageBatcher::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

PageBatcher::Batch& PageBatcher::open_batch(bool dispatched, std::size_t size) {
  if (queue_.empty() || queue_.back().dispatched != dispatched ||
      queue_.back().calls >= limits_.max_calls || queue_.back().text.size() >= limits_.max_bytes) {
    queue_.emplace_back();
    Batch& batch = queue_.back();
    batch.dispatched = dispatched;
    batch.text.reserve(std::min<std::size_t>(limits_.max_bytes, 64 * (size + 16)));
    if (dispatched) {
      open_dispatcher_call(batch.text);
    }
  }
  return queue_.back();
}

void PageBatcher::schedule_flush() {
  if (!flush_scheduled_ && in_flight_ < limits_.max_in_flight) {
    flush_scheduled_ = true;
    evaluator_.schedule_flush();
  }
}

void PageBatcher::evaluate(std::string script) {
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  Batch& batch = open_batch(false, script.size());
  // Each call stands alone: one that fails (page not ready, a throwing function) must not keep
  // the calls after it in the same evaluation from running.
  batch.text += "try{";
  batch.text += script;
  batch.text += "}catch(e){}\n";
  ++batch.calls;
  schedule_flush();
}

void PageBatcher::evaluate_call(std::string call_text, std::size_t name_length) {
  if (!is_plain_call(call_text, name_length)) {
    evaluate(std::move(call_text));
    return;
  }
  const std::string_view text(call_text);
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  Batch& batch = open_batch(true, call_text.size());
  // fn(args) becomes 'fn',[args], : the argument list is the call's own text.
  batch.text += '\'';
  batch.text += text.substr(0, name_length);
  batch.text += "',[";
  batch.text += text.substr(name_length + 1, text.size() - name_length - 2);
  batch.text += "],\n";
  ++batch.calls;
  schedule_flush();
}

void PageBatcher::flush() {
  for (;;) {
    Batch batch;
    {
      std::lock_guard lock(mutex_);
      flush_scheduled_ = false;
      if (closed_ || queue_.empty() || in_flight_ >= limits_.max_in_flight) {
        return;
      }
      batch = std::move(queue_.front());
      queue_.pop_front();
      if (batch.dispatched) {
        batch.text += dispatcher_call_close;
      }
      ++in_flight_;
    }
    evaluator_.evaluate_in_page(batch.text);
  }
}

void PageBatcher::evaluated() {
  {
    std::lock_guard lock(mutex_);
    --in_flight_;
    if (closed_ || queue_.empty() || flush_scheduled_) {
      return;
    }
    flush_scheduled_ = true;
  }
  flush();
}

void PageBatcher::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

} // namespace tolvane::bridge
