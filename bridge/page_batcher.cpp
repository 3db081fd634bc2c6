#include "bridge/page_batcher.h"

#include <algorithm>
#include <utility>

#include "bridge/bootstrap.h"

namespace tolvane::bridge {

namespace {

constexpr std::string_view dispatcher_call_close = "]);";
constexpr std::string_view try_open = "try{";
constexpr std::string_view try_close = "}catch(e){}\n";

// window.__tolvaneCalls([\n
std::size_t dispatcher_call_open_size() {
  return std::string_view("window.").size() + page_dispatcher.size() + 3;
}

// A call whose text is not written yet counts as this many bytes: a progress report's size.
constexpr std::size_t unwritten_call_bytes = 128;

// What one call adds to its batch's text: fn(args) becomes 'fn',[args],\n and a script
// try{script}catch(e){}\n.
std::size_t call_bytes(bool dispatched, const std::string& text, bool written) {
  const std::size_t size = written ? text.size() : unwritten_call_bytes;
  return dispatched ? size + 4 : size + try_open.size() + try_close.size();
}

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

PageBatcher::Batch& PageBatcher::open_batch(bool dispatched) {
  if (queue_.empty() || queue_.back().dispatched != dispatched ||
      queue_.back().calls.size() >= static_cast<std::size_t>(limits_.max_calls) ||
      queue_.back().bytes >= limits_.max_bytes) {
    Batch& batch = queue_.emplace_back();
    batch.dispatched = dispatched;
    batch.number = batches_opened_++;
    batch.bytes = dispatched ? dispatcher_call_open_size() : 0;
  }
  return queue_.back();
}

std::size_t PageBatcher::queue_call(bool dispatched, Call call) {
  Batch& batch = open_batch(dispatched);
  batch.bytes += call_bytes(dispatched, call.text, !call.write);
  batch.calls.push_back(std::move(call));
  schedule_flush();
  return batch.calls.size() - 1;
}

PageBatcher::Call PageBatcher::replace_or_queue(Call call, std::uint64_t key) {
  if (const auto slot = slots_.find(key); slot != slots_.end()) {
    if (Batch* batch = batch_numbered(slot->second.batch)) {
      Call& older = batch->calls[slot->second.index];
      batch->bytes = batch->bytes - call_bytes(true, older.text, !older.write) +
                     call_bytes(true, call.text, !call.write);
      return std::exchange(older, std::move(call)); // its batch has a flush on the way already
    }
  }
  const std::size_t index = queue_call(true, std::move(call));
  slots_[key] = Slot{queue_.back().number, index};
  return {};
}

PageBatcher::Batch* PageBatcher::batch_numbered(std::uint64_t number) {
  if (queue_.empty() || number < queue_.front().number) {
    return nullptr; // in the page already
  }
  return &queue_[number - queue_.front().number];
}

void PageBatcher::forget_slots() {
  if (!slots_.empty()) {
    slots_.clear();
  }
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
  forget_slots(); // a script may concern any key: no replaceable call before it may move past it
  queue_call(false, Call{std::move(script), 0, {}});
}

void PageBatcher::evaluate_call(std::string call_text, std::size_t name_length) {
  if (!is_plain_call(call_text, name_length)) {
    evaluate(std::move(call_text));
    return;
  }
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  forget_slots(); // as for a script: this call may belong to any key
  queue_call(true, Call{std::move(call_text), name_length, {}});
}

void PageBatcher::evaluate_replaceable_call(std::string call_text, std::size_t name_length,
                                            std::uint64_t key) {
  if (!is_plain_call(call_text, name_length)) {
    evaluate(std::move(call_text));
    return;
  }
  Call replaced; // freed after the lock is let go
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  replaced = replace_or_queue(Call{std::move(call_text), name_length, {}}, key);
}

void PageBatcher::evaluate_replaceable_writer(CallWriter write, std::size_t name_length,
                                              std::uint64_t key) {
  Call replaced; // freed after the lock is let go
  std::lock_guard lock(mutex_);
  if (closed_) {
    return;
  }
  replaced = replace_or_queue(Call{{}, name_length, std::move(write)}, key);
}

void PageBatcher::write_calls(Batch& batch) {
  for (Call& call : batch.calls) {
    if (call.write) {
      try {
        call.text = call.write();
      } catch (...) {
        call.text.clear(); // a call that cannot be written is dropped
      }
    }
  }
}

std::string PageBatcher::text_of(const Batch& batch) {
  std::string text;
  text.reserve(batch.bytes + dispatcher_call_close.size());
  if (batch.dispatched) {
    text += "window.";
    text += page_dispatcher;
    text += "([\n";
  }
  for (const Call& call : batch.calls) {
    const std::string_view call_text(call.text);
    if (call.write && !is_plain_call(call_text, call.name_length)) {
      continue; // written by write_calls, and not a call the dispatcher can take
    }
    if (batch.dispatched) {
      // fn(args) becomes 'fn',[args], : the argument list is the call's own text.
      text += '\'';
      text += call_text.substr(0, call.name_length);
      text += "',[";
      text += call_text.substr(call.name_length + 1, call_text.size() - call.name_length - 2);
      text += "],\n";
    } else {
      text += try_open;
      text += call_text;
      text += try_close;
    }
  }
  if (batch.dispatched) {
    text += dispatcher_call_close;
  }
  return text;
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
      if (queue_.empty()) {
        forget_slots(); // every slot was in the batch now on its way
      }
      ++in_flight_;
    }
    write_calls(batch);
    evaluator_.evaluate_in_page(text_of(batch));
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
  slots_.clear();
}

} // namespace tolvane::bridge
