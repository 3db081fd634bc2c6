// The page channel's batches, without a page: a recording evaluator stands in for the web view
// and finishes evaluations only when the test says so. What a batch does inside the real page (a
// failing call leaves the others running) is the host test's to show.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridge/bootstrap.h"
#include "bridge/page_batcher.h"

namespace tolvane::bridge {
namespace {

// The host side of the batcher: it notes flush requests and the evaluations handed to the page,
// and turns its "main loop" (run_flush, complete_one) only when the test calls it.
class RecordingEvaluator final : public PageEvaluator {
public:
  PageBatcher* batcher = nullptr;

  // From any thread.
  void schedule_flush() override { flush_requested_.store(true); }

  void evaluate_in_page(std::string_view text) override {
    in_page_.emplace_back(text);
    sent_.emplace_back(text);
    most_in_page_ = std::max(most_in_page_, in_page_.size());
  }

  // One turn of the main loop for a requested flush; false when none was requested.
  bool run_flush() {
    if (!flush_requested_.exchange(false)) {
      return false;
    }
    batcher->flush();
    return true;
  }

  // The page finishes its oldest evaluation; false when it has none.
  bool complete_one() {
    if (in_page_.empty()) {
      return false;
    }
    in_page_.pop_front();
    batcher->evaluated();
    return true;
  }

  // Turns the loop and finishes every evaluation until nothing is left to do.
  void drain() {
    while (run_flush() || complete_one()) {
    }
  }

  bool flush_requested() const { return flush_requested_.load(); }
  std::size_t in_page() const { return in_page_.size(); }
  std::size_t most_in_page() const { return most_in_page_; }
  const std::vector<std::string>& sent() const { return sent_; }

private:
  std::atomic<bool> flush_requested_{false};
  std::deque<std::string> in_page_;
  std::size_t most_in_page_ = 0;
  std::vector<std::string> sent_;
};

struct Rig {
  explicit Rig(BatchLimits limits = {}) : batcher(evaluator, limits) {
    evaluator.batcher = &batcher;
  }
  RecordingEvaluator evaluator;
  PageBatcher batcher;
};

// One batch as the page receives it, read back into the calls it carries: fn(args) for a
// dispatched call, the script itself for a free one.
struct ReadBatch {
  bool dispatched = false;
  std::vector<std::string> calls;
};

const std::string dispatch_head = "window." + std::string(page_dispatcher) + "([\n";
constexpr std::string_view dispatch_tail = "]);";
constexpr std::string_view try_head = "try{";
constexpr std::string_view try_tail = "}catch(e){}";

// The texts written into these tests hold no line breaks, so every call is one line.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    out.emplace_back(text.substr(0, lf));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
  return out;
}

ReadBatch read_batch(const std::string& text) {
  ReadBatch batch;
  if (text.starts_with(dispatch_head)) {
    EXPECT_TRUE(text.ends_with(dispatch_tail)) << text;
    batch.dispatched = true;
    const std::string body = text.substr(dispatch_head.size(),
                                         text.size() - dispatch_head.size() - dispatch_tail.size());
    for (const std::string& line : lines_of(body)) {
      // 'fn',[args],
      const auto quote = line.find('\'', 1);
      EXPECT_TRUE(line.starts_with('\'') && quote != std::string::npos &&
                  line.substr(quote, 3) == "',[" && line.ends_with("],"))
          << line;
      batch.calls.push_back(line.substr(1, quote - 1) + "(" +
                            line.substr(quote + 3, line.size() - quote - 5) + ")");
    }
    return batch;
  }
  for (const std::string& line : lines_of(text)) {
    EXPECT_TRUE(line.starts_with(try_head) && line.ends_with(try_tail)) << line;
    batch.calls.push_back(
        line.substr(try_head.size(), line.size() - try_head.size() - try_tail.size()));
  }
  return batch;
}

std::vector<ReadBatch> read_batches(const std::vector<std::string>& texts) {
  std::vector<ReadBatch> out;
  for (const auto& text : texts) {
    out.push_back(read_batch(text));
  }
  return out;
}

std::vector<std::string> all_calls(const std::vector<ReadBatch>& batches) {
  std::vector<std::string> out;
  for (const auto& batch : batches) {
    out.insert(out.end(), batch.calls.begin(), batch.calls.end());
  }
  return out;
}

TEST(PageBatcherTest, DispatchedCallsTravelAsOneDispatcherCall) {
  Rig rig;
  rig.batcher.evaluate_call("setProgress(5,'a','','','')", 11);
  rig.batcher.evaluate_call("addItem({'file': 'x'})", 7);
  EXPECT_TRUE(rig.evaluator.flush_requested());
  rig.evaluator.drain();
  EXPECT_THAT(rig.evaluator.sent(), testing::ElementsAre("window.__tolvaneCalls([\n"
                                                         "'setProgress',[5,'a','','',''],\n"
                                                         "'addItem',[{'file': 'x'}],\n"
                                                         "]);"));
}

// Each free script stands alone in a try, so that one that throws (or a page function that is
// not there yet) leaves the rest of its batch running.
TEST(PageBatcherTest, FreeScriptsAreEachWrappedInATry) {
  Rig rig;
  rig.batcher.evaluate("throw new Error('boom')");
  rig.batcher.evaluate("window.x = 1");
  rig.evaluator.drain();
  EXPECT_THAT(rig.evaluator.sent(), testing::ElementsAre("try{throw new Error('boom')}catch(e){}\n"
                                                         "try{window.x = 1}catch(e){}\n"));
}

struct PlainCase {
  const char* text;
  std::size_t name_length;
  bool plain;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const PlainCase& c, std::ostream* os) {
  *os << testing::PrintToString(std::string(c.text));
}

class PlainCallTest : public testing::TestWithParam<PlainCase> {};

// Only fn(...) with fn a plain name reaches the dispatcher; the rest is sent as a script, where
// its own text runs as written.
TEST_P(PlainCallTest, DecidesWhatTheDispatcherMayRun) {
  const PlainCase& c = GetParam();
  EXPECT_EQ(is_plain_call(c.text, c.name_length), c.plain);
  Rig rig;
  rig.batcher.evaluate_call(c.text, c.name_length);
  rig.evaluator.drain();
  ASSERT_EQ(rig.evaluator.sent().size(), 1u);
  const ReadBatch batch = read_batch(rig.evaluator.sent().front());
  EXPECT_EQ(batch.dispatched, c.plain);
  EXPECT_THAT(batch.calls, testing::ElementsAre(c.text));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainCallTest,
                         testing::Values(PlainCase{"f()", 1, true}, PlainCase{"f(1,'a')", 1, true},
                                         PlainCase{"$_x9(1)", 4, true},
                                         PlainCase{"window.explode()", 6, false},
                                         PlainCase{"window.explode()", 14, false},
                                         PlainCase{"f(1) ", 1, false}, PlainCase{"f", 1, false},
                                         PlainCase{"(1)", 0, false}, PlainCase{"f-g(1)", 3, false},
                                         PlainCase{"f(1)", 2, false}));

TEST(PageBatcherTest, CallsKeepTheirOrderAcrossKindsAndBatches) {
  Rig rig(BatchLimits{3, 1 << 20, 2});
  const std::vector<std::string> calls = {"a(1)", "b(2)", "free(3);", "c(4)", "d(5)",
                                          "e(6)", "f(7)", "g(8)",     "h(9)"};
  for (const auto& call : calls) {
    rig.batcher.evaluate_call(call, 1);
  }
  rig.evaluator.drain();
  const auto batches = read_batches(rig.evaluator.sent());
  EXPECT_EQ(all_calls(batches), calls);
  // A change of kind closes the batch; so does a full one.
  std::vector<std::size_t> sizes;
  std::vector<bool> kinds;
  for (const auto& batch : batches) {
    sizes.push_back(batch.calls.size());
    kinds.push_back(batch.dispatched);
  }
  EXPECT_THAT(sizes, testing::ElementsAre(2, 1, 3, 3));
  EXPECT_THAT(kinds, testing::ElementsAre(true, false, true, true));
}

struct BoundCase {
  const char* name;
  BatchLimits limits;
  bool dispatched;        // calls for the dispatcher, or free scripts
  std::size_t call_bytes; // what one call adds to its batch
  int count;
  std::vector<std::size_t> batch_sizes; // calls per batch, in order
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}

// A call of the kind asked for that adds exactly call_bytes to its batch: 'f',[args],\n (8 bytes
// around the arguments) or try{...}catch(e){}\n (16 around the script).
std::string call_of_size(bool dispatched, std::size_t call_bytes, int index) {
  const std::string number = std::to_string(index);
  const std::size_t around = dispatched ? 8 : 16;
  const std::size_t inner = call_bytes - around;
  if (dispatched) {
    // f(index,'xxx...'): the arguments are everything between the parentheses.
    return "f(" + number + ",'" + std::string(inner - number.size() - 3, 'x') + "')";
  }
  return "v=" + number + ";" + std::string(inner - number.size() - 3, ' ');
}

class BatchBoundsTest : public testing::TestWithParam<BoundCase> {};

// A batch takes calls until it holds max_calls, or until its text has reached max_bytes: the
// call that crosses the mark is the batch's last. A call larger than the bound goes alone.
TEST_P(BatchBoundsTest, ClosesABatchAtItsBound) {
  const BoundCase& c = GetParam();
  Rig rig(c.limits);
  std::vector<std::string> sent;
  for (int i = 0; i < c.count; ++i) {
    sent.push_back(call_of_size(c.dispatched, c.call_bytes, i));
    rig.batcher.evaluate_call(sent.back(), 1);
  }
  rig.evaluator.drain();
  const auto batches = read_batches(rig.evaluator.sent());
  EXPECT_EQ(all_calls(batches), sent);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < batches.size(); ++i) {
    EXPECT_EQ(batches[i].dispatched, c.dispatched);
    sizes.push_back(batches[i].calls.size());
    // Before its last call, every batch was still open.
    const std::size_t before_last =
        rig.evaluator.sent()[i].size() - c.call_bytes - (c.dispatched ? dispatch_tail.size() : 0);
    EXPECT_LT(before_last, c.limits.max_bytes) << "batch " << i;
    EXPECT_LE(batches[i].calls.size(), static_cast<std::size_t>(c.limits.max_calls));
  }
  EXPECT_EQ(sizes, c.batch_sizes);
}

// The dispatcher call opens with window.__tolvaneCalls([\n, 24 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchBoundsTest,
    testing::Values(
        BoundCase{"program_limits_by_calls", BatchLimits{}, true, 40, 2500, {1000, 1000, 500}},
        BoundCase{"program_limits_by_bytes", BatchLimits{}, true, 1000, 600, {263, 263, 74}},
        BoundCase{"calls", BatchLimits{3, 1 << 20, 2}, true, 20, 7, {3, 3, 1}},
        // 24 + 50 = 74 bytes: open; 124: full.
        BoundCase{"bytes_dispatched", BatchLimits{100, 120, 2}, true, 50, 5, {2, 2, 1}},
        // 50, 100: open; 150: full.
        BoundCase{"bytes_scripts", BatchLimits{100, 120, 2}, false, 50, 7, {3, 3, 1}},
        // 50: open; 100: full.
        BoundCase{"bytes_reached_exactly", BatchLimits{100, 100, 2}, false, 50, 5, {2, 2, 1}},
        BoundCase{"larger_than_the_bound", BatchLimits{100, 100, 2}, false, 300, 3, {1, 1, 1}},
        BoundCase{"calls_before_bytes", BatchLimits{2, 1000, 2}, false, 50, 5, {2, 2, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

class InFlightTest : public testing::TestWithParam<int> {};

// At most max_in_flight evaluations wait in the page; each one that finishes lets the next batch
// go at once, without waiting for another turn of the loop.
TEST_P(InFlightTest, SendsTheNextBatchWhenOneFinishes) {
  const int max_in_flight = GetParam();
  Rig rig(BatchLimits{1, 1 << 20, max_in_flight});
  constexpr int batches = 6;
  for (int i = 0; i < batches; ++i) {
    rig.batcher.evaluate_call("f(" + std::to_string(i) + ")", 1);
  }
  EXPECT_TRUE(rig.evaluator.run_flush());
  EXPECT_EQ(rig.evaluator.in_page(), static_cast<std::size_t>(max_in_flight));
  // Nothing more goes while the page is full, however often the loop turns or more arrives.
  rig.batcher.evaluate_call("f(" + std::to_string(batches) + ")", 1);
  EXPECT_FALSE(rig.evaluator.flush_requested());
  EXPECT_FALSE(rig.evaluator.run_flush());
  EXPECT_EQ(rig.evaluator.sent().size(), static_cast<std::size_t>(max_in_flight));

  for (int done = 1; done <= batches + 1 - max_in_flight; ++done) {
    ASSERT_TRUE(rig.evaluator.complete_one());
    EXPECT_EQ(rig.evaluator.sent().size(), static_cast<std::size_t>(max_in_flight + done));
    EXPECT_EQ(rig.evaluator.in_page(), static_cast<std::size_t>(max_in_flight));
  }
  rig.evaluator.drain();
  EXPECT_EQ(rig.evaluator.most_in_page(), static_cast<std::size_t>(max_in_flight));
  std::vector<std::string> expected;
  for (int i = 0; i <= batches; ++i) {
    expected.push_back("f(" + std::to_string(i) + ")");
  }
  EXPECT_EQ(all_calls(read_batches(rig.evaluator.sent())), expected);
  // With the page idle again, the next call asks for a flush of its own.
  rig.batcher.evaluate_call("g()", 1);
  EXPECT_TRUE(rig.evaluator.flush_requested());
}

INSTANTIATE_TEST_SUITE_P(Limits, InFlightTest, testing::Values(1, 2, 3));

// A batch that is still being filled stays open while the batch before it is in the page, and
// goes in one piece when the page is free.
TEST(PageBatcherTest, CallsArrivingWhileThePageIsBusyJoinOneBatch) {
  Rig rig(BatchLimits{1000, 1 << 20, 1});
  rig.batcher.evaluate_call("a(0)", 1);
  rig.evaluator.run_flush();
  for (int i = 1; i <= 50; ++i) {
    rig.batcher.evaluate_call("a(" + std::to_string(i) + ")", 1);
  }
  rig.evaluator.drain();
  const auto batches = read_batches(rig.evaluator.sent());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].calls.size(), 1u);
  EXPECT_EQ(batches[1].calls.size(), 50u);
}

TEST(PageBatcherTest, CallsAfterCloseAreDropped) {
  Rig rig(BatchLimits{1, 1 << 20, 1});
  rig.batcher.evaluate_call("in_page(1)", 7);
  rig.batcher.evaluate_call("queued(2)", 6);
  rig.evaluator.run_flush();
  ASSERT_EQ(rig.evaluator.in_page(), 1u);
  EXPECT_FALSE(rig.batcher.closed());

  rig.batcher.close();
  EXPECT_TRUE(rig.batcher.closed());
  rig.batcher.evaluate_call("late(3)", 4);
  rig.batcher.evaluate("late_script()");
  // The evaluation already in the page finishes; nothing follows it, queued or late.
  rig.evaluator.drain();
  rig.batcher.flush();
  EXPECT_THAT(all_calls(read_batches(rig.evaluator.sent())), testing::ElementsAre("in_page(1)"));
  EXPECT_FALSE(rig.evaluator.flush_requested());
}

// One step of a replacement case: a replaceable call with its key, an ordinary call, a free
// script, or a turn of the main loop that hands what is queued to the page.
struct Step {
  enum Kind { replaceable, call, script, send } kind;
  std::string text;
  std::uint64_t key = 0;
  std::size_t name_length = 0;
};

// Calls name their function up to the first parenthesis unless told otherwise.
Step r(std::uint64_t key, std::string text, std::size_t name_length = 0) {
  const std::size_t name = name_length != 0 ? name_length : text.find('(');
  return Step{Step::replaceable, std::move(text), key, name};
}
Step c(std::string text) {
  const std::size_t name = text.find('(');
  return Step{Step::call, std::move(text), 0, name};
}
Step s(std::string text) {
  return Step{Step::script, std::move(text)};
}
const Step send{Step::send, ""};

struct ReplaceCase {
  const char* name;
  BatchLimits limits;
  std::vector<Step> steps;
  std::vector<std::string> received; // every call the page got, in order
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

class ReplaceTest : public testing::TestWithParam<ReplaceCase> {};

// A replaceable call takes the place of the older one of its key while that one waits unsent and
// nothing that might belong to the key came after it; everything else arrives as sent.
TEST_P(ReplaceTest, ReplacesOnlyWhatTheOrderAllows) {
  const ReplaceCase& c = GetParam();
  Rig rig(c.limits);
  for (const Step& step : c.steps) {
    switch (step.kind) {
    case Step::replaceable:
      rig.batcher.evaluate_replaceable_call(step.text, step.name_length, step.key);
      break;
    case Step::call:
      rig.batcher.evaluate_call(step.text, step.name_length);
      break;
    case Step::script:
      rig.batcher.evaluate(step.text);
      break;
    case Step::send:
      rig.evaluator.run_flush();
      break;
    }
  }
  rig.evaluator.drain();
  EXPECT_EQ(all_calls(read_batches(rig.evaluator.sent())), c.received);
}

const BatchLimits one_in_page{1000, 1 << 20, 1};

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceTest,
    testing::Values(
        ReplaceCase{"same_key_keeps_the_newest",
                    one_in_page,
                    {r(1, "p(1)"), r(1, "p(2)"), r(1, "p(3)")},
                    {"p(3)"}},
        // Order binds per key only: the newest of key 1 may stand before key 2's call.
        ReplaceCase{"other_keys_in_between",
                    one_in_page,
                    {r(1, "p(1)"), r(2, "q(1)"), r(1, "p(2)"), r(2, "q(2)"), r(1, "p(3)")},
                    {"p(3)", "q(2)"}},
        // A phase change or a finish has no key and may be any download's: nothing replaceable
        // before it is dropped, and nothing after it moves in front of it.
        ReplaceCase{
            "ordinary_call_in_between",
            one_in_page,
            {r(1, "p(1)"), r(1, "p(2)"), c("phase(1)"), r(1, "p(3)"), r(2, "q(1)"), r(1, "p(4)")},
            {"p(2)", "phase(1)", "p(4)", "q(1)"}},
        ReplaceCase{"script_in_between",
                    one_in_page,
                    {r(1, "p(1)"), s("x=1"), r(1, "p(2)"), r(1, "p(3)")},
                    {"p(1)", "x=1", "p(3)"}},
        // A call in the page is the page's: the next one is queued.
        ReplaceCase{"sent_calls_stay",
                    one_in_page,
                    {r(1, "p(1)"), send, r(1, "p(2)"), r(1, "p(3)")},
                    {"p(1)", "p(3)"}},
        // The older call waits in a full batch before the open one: it is replaced there.
        ReplaceCase{"in_an_earlier_batch",
                    BatchLimits{2, 1 << 20, 1},
                    {r(1, "p(1)"), r(2, "q(1)"), r(3, "v(1)"), r(1, "p(2)"), r(3, "v(2)")},
                    {"p(2)", "q(1)", "v(2)"}},
        // One batch in the page, the next still queued: only the queued one is replaced.
        ReplaceCase{"one_sent_one_queued",
                    BatchLimits{1, 1 << 20, 1},
                    {r(1, "p(1)"), r(2, "q(1)"), send, r(1, "p(2)"), r(2, "q(2)")},
                    {"p(1)", "q(2)", "p(2)"}},
        // Text that is not fn(...) runs as a script, which no later call replaces.
        ReplaceCase{"not_a_plain_call",
                    one_in_page,
                    {r(1, "window.p(1)", 6), r(1, "p(2)"), r(1, "p(3)")},
                    {"window.p(1)", "p(3)"}},
        ReplaceCase{"different_function_same_key",
                    one_in_page,
                    {r(1, "p(1)"), r(1, "speed(2)")},
                    {"speed(2)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A replaced call's text counts for its batch's bound as the new text, not the old.
TEST(PageBatcherTest, ReplacedCallsCountTheirNewLength) {
  // Each p(...) below adds 4 + its length: the dispatcher's 24 and one short call leave the
  // batch open, the long call closes it.
  Rig rig(BatchLimits{100, 60, 1});
  rig.batcher.evaluate_replaceable_call("p(1)", 1, 1);
  rig.batcher.evaluate_replaceable_call("p('" + std::string(40, 'x') + "')", 1, 1);
  rig.batcher.evaluate_call("q(1)", 1);
  rig.evaluator.drain();
  const auto batches = read_batches(rig.evaluator.sent());
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_THAT(batches[0].calls, testing::ElementsAre("p('" + std::string(40, 'x') + "')"));
  EXPECT_THAT(batches[1].calls, testing::ElementsAre("q(1)"));
}

// A replaceable call given as a writer has its text written only if it is sent, on the main
// loop's side: replaced ones are never written, the one sent reads as the same call given as
// text would, an ordinary call after it keeps it from being replaced, and one that writes no
// plain call (or throws) leaves its batch's other calls going.
TEST(PageBatcherTest, WritersRunOnlyForTheCallsSent) {
  Rig rig(BatchLimits{100, 4096, 1});
  std::vector<int> written;
  const auto writer = [&written](int n) {
    return [&written, n] {
      written.push_back(n);
      return "p(" + std::to_string(n) + ")";
    };
  };
  rig.batcher.evaluate_call("busy(0)", 4);
  rig.evaluator.run_flush(); // the page is busy: what follows waits
  for (int n = 1; n <= 5; ++n) {
    rig.batcher.evaluate_replaceable_writer(writer(n), 1, 1);
  }
  rig.batcher.evaluate_call("phase(1)", 5);
  rig.batcher.evaluate_replaceable_writer(writer(6), 1, 1);
  rig.batcher.evaluate_replaceable_writer([] { return std::string("window.x(1)"); }, 1, 2);
  rig.batcher.evaluate_replaceable_writer([]() -> std::string { throw std::bad_alloc(); }, 1, 3);
  rig.batcher.evaluate_replaceable_writer(writer(7), 1, 1);
  EXPECT_TRUE(written.empty());
  rig.evaluator.drain();
  EXPECT_THAT(written, testing::ElementsAre(5, 7));
  EXPECT_THAT(all_calls(read_batches(rig.evaluator.sent())),
              testing::ElementsAre("busy(0)", "p(5)", "phase(1)", "p(7)"));
}

// Several downloads report at once from their own threads, each a flood of replaceable progress
// with an ordinary call now and then (a phase change), while the page falls behind: per key the
// order holds, no ordinary call is lost, the report just before each ordinary call and the last
// report of each key arrive, and only replaceable calls are left out.
TEST(PageBatcherTest, ConcurrentReplaceableReportsKeepEachKeysOrder) {
  const BatchLimits limits{50, 4096, 2};
  Rig rig(limits);
  constexpr int threads = 4;
  constexpr int calls_each = 20000;
  constexpr int phase_every = 997;
  const auto is_phase = [](int i) { return i % phase_every == phase_every - 1; };
  std::atomic<int> finished{0};
  std::atomic<int> sent{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&rig, &finished, &sent, &is_phase, t] {
      for (int i = 0; i < calls_each; ++i) {
        sent.fetch_add(1);
        std::ostringstream call;
        if (is_phase(i)) {
          call << "phase(" << t << "," << i << ")";
          rig.batcher.evaluate_call(call.str(), 5);
        } else {
          call << "p(" << t << "," << i << ")";
          rig.batcher.evaluate_replaceable_call(call.str(), 1, static_cast<std::uint64_t>(t));
        }
      }
      finished.fetch_add(1);
    });
  }
  // A slow page: it finishes an evaluation only once a few hundred more calls were sent, so
  // that calls wait while the page is full, whatever the threads' pace.
  int sent_at_last_completion = 0;
  for (;;) {
    const bool all_sent = finished.load() == threads;
    bool worked = rig.evaluator.run_flush();
    if (all_sent || sent.load() - sent_at_last_completion >= 500) {
      sent_at_last_completion = sent.load();
      worked = rig.evaluator.complete_one() || worked;
    }
    if (!worked && all_sent) {
      break;
    }
    if (!worked) {
      std::this_thread::yield();
    }
  }
  for (auto& sender : senders) {
    sender.join();
  }

  EXPECT_LE(rig.evaluator.most_in_page(), static_cast<std::size_t>(limits.max_in_flight));
  std::vector<std::vector<int>> received(threads);
  int reports = 0;
  for (const auto& call : all_calls(read_batches(rig.evaluator.sent()))) {
    int t = -1;
    int i = -1;
    const bool phase = call.starts_with("phase(");
    ASSERT_EQ(std::sscanf(call.c_str() + (phase ? 6 : 2), "%d,%d)", &t, &i), 2) << call;
    ASSERT_TRUE(t >= 0 && t < threads) << call;
    EXPECT_EQ(phase, is_phase(i)) << call;
    if (!received[t].empty()) {
      EXPECT_GT(i, received[t].back()) << "key " << t;
    }
    received[t].push_back(i);
    reports += phase ? 0 : 1;
  }
  for (int t = 0; t < threads; ++t) {
    const std::vector<int>& got = received[t];
    for (int i = 0; i < calls_each; ++i) {
      const bool kept_always = is_phase(i) || is_phase(i + 1) || i == calls_each - 1;
      if (kept_always) {
        EXPECT_TRUE(std::binary_search(got.begin(), got.end(), i)) << "key " << t << " call " << i;
      }
    }
  }
  // The page fell behind, so the flood was thinned.
  EXPECT_LT(reports, threads * calls_each);
}

// Several threads send while the main loop hands batches to the page and the page finishes
// them: every call arrives once, each thread's in its own order, within the bounds.
TEST(PageBatcherTest, ConcurrentSendersKeepTheirOrder) {
  const BatchLimits limits{7, 300, 2};
  Rig rig(limits);
  constexpr int threads = 4;
  constexpr int calls_each = 3000;
  std::atomic<int> finished{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < threads; ++t) {
    senders.emplace_back([&rig, &finished, t] {
      for (int i = 0; i < calls_each; ++i) {
        const std::string call = "n(" + std::to_string(t) + "," + std::to_string(i) + ")";
        // Now and then a free script, which closes the open batch of the other kind.
        if (i % 5 == 4) {
          rig.batcher.evaluate(call);
        } else {
          rig.batcher.evaluate_call(call, 1);
        }
      }
      finished.fetch_add(1);
    });
  }
  // The main loop. Once every sender is done, a queued call always has a flush requested or an
  // evaluation in the page to follow, so a loop with neither has delivered everything.
  for (;;) {
    const bool all_sent = finished.load() == threads;
    const bool worked = rig.evaluator.run_flush() | rig.evaluator.complete_one();
    if (!worked && all_sent) {
      break;
    }
    if (!worked) {
      std::this_thread::yield();
    }
  }
  for (auto& sender : senders) {
    sender.join();
  }

  EXPECT_LE(rig.evaluator.most_in_page(), static_cast<std::size_t>(limits.max_in_flight));
  std::vector<int> next(threads, 0);
  int received = 0;
  for (const auto& batch : read_batches(rig.evaluator.sent())) {
    EXPECT_LE(batch.calls.size(), static_cast<std::size_t>(limits.max_calls));
    for (const auto& call : batch.calls) {
      int t = -1;
      int i = -1;
      ASSERT_EQ(std::sscanf(call.c_str(), "n(%d,%d)", &t, &i), 2) << call;
      ASSERT_TRUE(t >= 0 && t < threads) << call;
      EXPECT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
      ++received;
    }
  }
  EXPECT_EQ(received, threads * calls_each);
}

} // namespace
} // namespace tolvane::bridge
