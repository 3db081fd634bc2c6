// The page channel of a real page: calls from any thread are queued and handed to the page in
// order, many to one evaluation, so that a flood of reports costs one round trip per batch
// instead of one per report. Batches are bounded and only a few are in the page at once: a page
// stuck in one huge evaluation (or behind a long queue of them) would not answer its user.
//
// The host that shows the page provides two things (PageEvaluator): a way to run flush() on its
// main loop, and a way to evaluate one text in the page and say when that is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/page_channel.h"

namespace tolvane::bridge {

class PageEvaluator {
public:
  // From any thread, possibly with the batcher's lock held: have the batcher's flush() called on
  // the main loop soon. Must only schedule, never call into the batcher itself.
  virtual void schedule_flush() = 0;
  // On the main loop, from flush(): evaluate text in the page, and once the page is done with it
  // (finished or failed alike) call the batcher's evaluated(), on the main loop.
  virtual void evaluate_in_page(std::string_view text) = 0;

protected:
  ~PageEvaluator() = default;
};

struct BatchLimits {
  // Script calls per evaluation, and how many evaluations may wait in the page at once. The
  // page compiles a call in a few microseconds, so a thousand of them keep it a few
  // milliseconds; larger batches save little per call and keep the page from its user for
  // longer. Two in the page keep it busy while the next one is on its way, and a page call waits
  // behind at most those two.
  int max_calls = 1000;
  std::size_t max_bytes = 256 * 1024; // a batch takes no more calls once it has reached this
  int max_in_flight = 2;
};

class PageBatcher final : public PageChannel {
public:
  explicit PageBatcher(PageEvaluator& evaluator, BatchLimits limits = {});
  PageBatcher(const PageBatcher&) = delete;
  PageBatcher& operator=(const PageBatcher&) = delete;

  // From any thread. After close(), calls are dropped.
  void evaluate(std::string script) override;
  // Calls of page functions travel as one dispatcher call per batch,
  // __tolvaneCalls(['name',[args],...]), which the page compiles several times faster than as
  // many try-wrapped statements; each call still stands alone there.
  void evaluate_call(std::string call_text, std::size_t name_length) override;
  // While the last call queued for this key is a replaceable one still waiting unsent, and no
  // call other than replaceable calls of other keys was queued after it, the new call takes its
  // place; otherwise it is queued like any other. So a replaceable call never overtakes a call
  // that may belong to its key (phase changes, finishes, failures and free scripts carry no key
  // here), and only replaceable calls are ever dropped.
  void evaluate_replaceable_call(std::string call_text, std::size_t name_length,
                                 std::uint64_t key) override;
  // As above; the text is written when its batch is sent, on the main loop. A text that is not a
  // plain call then is dropped (a dispatcher batch has no place for a free script).
  void evaluate_replaceable_writer(CallWriter write, std::size_t name_length,
                                   std::uint64_t key) override;

  // On the main loop: hands batches to the page while fewer than max_in_flight are there.
  void flush();
  // On the main loop: one evaluation handed to the page has finished; the next batch may go.
  void evaluated();
  // From any thread: the page is gone. What is queued is dropped, and every call after.
  void close();
  bool closed() const;

private:
  // One queued call: a free script, or fn(args) for the dispatcher with its name's length; or a
  // replaceable call whose text write has yet to write.
  struct Call {
    std::string text;
    std::size_t name_length = 0;
    CallWriter write;
  };

  // A batch of calls: either free scripts, each wrapped so that one failing call leaves the
  // others running, or function calls for the page's dispatcher. Its text is written when it is
  // sent, so that a call in it can still be replaced until then; bytes is that text's length.
  struct Batch {
    bool dispatched = false;
    std::uint64_t number = 0; // counts the batches ever opened
    std::vector<Call> calls;
    std::size_t bytes = 0;
  };

  // Where the newest replaceable call of a key waits.
  struct Slot {
    std::uint64_t batch = 0;
    std::size_t index = 0;
  };

  // The batch a call of this kind goes into, a new one when the last is full or of the other
  // kind. With mutex_ held.
  Batch& open_batch(bool dispatched);
  // Queues a call; the index it got in the batch returned. With mutex_ held.
  std::size_t queue_call(bool dispatched, Call call);
  // Puts call in the place of the newest replaceable call of key, or queues it; what it
  // replaced is handed back, to be freed after the lock is let go. With mutex_ held.
  Call replace_or_queue(Call call, std::uint64_t key);
  // The queued batch of this number; null once it is in the page. With mutex_ held.
  Batch* batch_numbered(std::uint64_t number);
  void forget_slots();   // with mutex_ held
  void schedule_flush(); // with mutex_ held
  // Writes the text of every call of the batch that has a writer. Without the lock.
  static void write_calls(Batch& batch);
  // The text the page evaluates for a batch.
  static std::string text_of(const Batch& batch);

  PageEvaluator& evaluator_;
  const BatchLimits limits_;

  mutable std::mutex mutex_; // guards everything below
  std::deque<Batch> queue_;
  std::uint64_t batches_opened_ = 0;
  // Keys whose newest queued call is replaceable and was followed by nothing that might be
  // theirs. Emptied by every call without a key.
  std::unordered_map<std::uint64_t, Slot> slots_;
  int in_flight_ = 0; // evaluations handed to the page whose answer has not come back
  bool flush_scheduled_ = false;
  bool closed_ = false;
};

// fn(...) with fn a plain name, as write_call writes every call; anything else goes as a script.
bool is_plain_call(std::string_view text, std::size_t name_length);

} // namespace tolvane::bridge
