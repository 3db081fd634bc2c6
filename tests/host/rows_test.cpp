// Every download its own row in the real page, driven through the page's own controls with a
// scripted yt-dlp: several at once, a failure that stays, cancel in each phase, the queue, the
// refused duplicate, a row named by its address, and the question before closing.
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include "press_keys.h"

namespace tolvane::testing_host {
namespace {

using nlohmann::json;
using testing_support::FakeYtdlp;

json probe_titled(const std::string& title) {
  return {{"steps", {{{"out", "|42|1280x720|" + title + "\n"}}}}, {"exit", 0}};
}

// A download that reports pct, then holds until the release file exists, then finishes.
json held_download(const std::string& name, double pct, const std::string& release) {
  return {
      {"steps",
       {{{"out", "[download] Destination: {dir}/" + name + ".mp4\n"}},
        {{"out", "[download]  " + std::to_string(pct) + "% of 10.00MiB at 1.50MiB/s ETA 00:06\n"}},
        {{"wait_file", release}},
        {{"create", name + ".mp4"}, {"size", 1048576}},
        {{"out", "[download] 100% of 10.00MiB in 00:00:05 at 2.00MiB/s\n"}}}},
      {"exit", 0}};
}

class RowsTest : public HostTest {
protected:
  std::string out() const { return (dir_ / "out").string(); }
  std::string release(const std::string& tag) const { return (dir_ / ("release-" + tag)).string(); }
  void let_go(const std::string& tag) const { std::ofstream(release(tag)) << "go"; }

  // Types the address into the field and clicks 开始下载, as a user does.
  void start(const std::string& address, bool audio = false) {
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
    ASSERT_TRUE(
        run_in_page(view(), "document.querySelector('#url').value = " + json(address).dump() +
                                ";document.querySelector('#mode-" + (audio ? "audio" : "video") +
                                "').checked = true;document.querySelector('#outdir').value = " +
                                json(out()).dump() +
                                "; document.querySelector('#start').click(); return 1;")
            .ok);
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
  }

  static std::string row(long long id) {
    return "document.querySelector('#rows .row[data-id=\"" + std::to_string(id) + "\"]')";
  }
  std::string row_text(long long id, const std::string& part) {
    return json::parse(page_json(row(id) + ".querySelector('" + part + "').textContent"))
        .get<std::string>();
  }
  bool wait_row(long long id, const std::string& condition) {
    return wait_for_page(row(id) + " && (" + condition + ")");
  }
  std::string state(long long id) {
    return json::parse(page_json(row(id) + ".dataset.state")).get<std::string>();
  }
  void click(long long id, const std::string& action) {
    ASSERT_TRUE(run_in_page(view(), row(id) + ".querySelector('button[data-action=\"" + action +
                                        "\"]').click(); return 1;")
                    .ok);
  }
};

TEST_F(RowsTest, ThreeAtOnceEachShowTheirOwnTitleAndProgressAndAFailureStays) {
  FakeYtdlp fake(json{{"by_address",
                       {{"BV1aa1aa1aa1",
                         {{"probe", probe_titled("视频 甲")},
                          {"download", held_download("甲", 30.0, release("a"))}}},
                        {"BV1bb1bb1bb1",
                         {{"probe", probe_titled("视频 乙")},
                          {"download", held_download("乙", 80.0, release("b"))}}},
                        {"BV1cc1cc1cc1",
                         {{"probe", probe_titled("视频 丙")},
                          {"download",
                           {{"steps", {{{"out", "ERROR: [BiliBili] 无法下载: HTTP Error 403\n"}}}},
                            {"exit", 1}}}}}}}});
  open_window(fake.settings());
  start("BV1aa1aa1aa1");
  start("BV1bb1bb1bb1");
  start("BV1cc1cc1cc1");

  // Each row its own title (from the probe), percentage and speed, side by side.
  ASSERT_TRUE(wait_row(1, row(1) + ".querySelector('.pct').textContent === '18%'"));
  ASSERT_TRUE(wait_row(2, row(2) + ".querySelector('.pct').textContent === '41%'"));
  ASSERT_TRUE(wait_row(3, row(3) + ".dataset.state === 'error'"));
  EXPECT_EQ(row_text(1, ".r-title"), "视频 甲");
  EXPECT_EQ(row_text(2, ".r-title"), "视频 乙");
  EXPECT_EQ(row_text(3, ".r-title"), "视频 丙");
  EXPECT_EQ(row_text(1, ".speed"), "1.50MiB/s");
  EXPECT_EQ(row_text(1, ".eta"), "00:06");
  EXPECT_EQ(row_text(3, ".phase"), "❌ 下载失败");
  EXPECT_NE(row_text(3, ".detail").find("HTTP Error 403"), std::string::npos);

  // The others finish; the failure is still there, with its reason and 重试.
  let_go("a");
  let_go("b");
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 2"));
  ASSERT_TRUE(wait_row(1, row(1) + ".dataset.state === 'done'"));
  ASSERT_TRUE(wait_row(2, row(2) + ".dataset.state === 'done'"));
  EXPECT_EQ(row_text(1, ".pct"), "100%");
  EXPECT_EQ(state(3), "error");
  EXPECT_EQ(row_text(3, ".phase"), "❌ 下载失败");
  EXPECT_EQ(page_json(row(3) + ".querySelector('button[data-action=\"retry\"]').textContent"),
            "\"重试\"");
  // Only the row's own dismiss takes it away.
  click(3, "dismiss");
  EXPECT_TRUE(wait_for_page(row(3) + " === null"));
  EXPECT_EQ(page_json("document.querySelectorAll('#rows .row').length"), "2");
}

// The window's channel, counting the replaceable reports that pass into it: a test that holds
// the main loop knows when the reports it waits for are queued, unsent, for the page.
class CountingChannel final : public bridge::PageChannel {
public:
  explicit CountingChannel(bridge::PageChannel& to) : to_(to) {}
  void evaluate(std::string script) override { to_.evaluate(std::move(script)); }
  void evaluate_call(std::string call_text, std::size_t name_length) override {
    to_.evaluate_call(std::move(call_text), name_length);
  }
  void evaluate_replaceable_call(std::string call_text, std::size_t name_length,
                                 std::uint64_t key) override {
    to_.evaluate_replaceable_call(std::move(call_text), name_length, key);
    counted();
  }
  void evaluate_replaceable_writer(CallWriter write, std::size_t name_length,
                                   std::uint64_t key) override {
    to_.evaluate_replaceable_writer(std::move(write), name_length, key);
    counted();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return replaceable_ >= n; });
  }

private:
  void counted() {
    std::lock_guard lock(mutex_);
    ++replaceable_;
    changed_.notify_all();
  }
  bridge::PageChannel& to_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t replaceable_ = 0;
};

class RowsBehindTest : public RowsTest {
protected:
  bridge::PageChannel& page_channel(bridge::PageChannel& window_channel) override {
    // Leaked as the harness leaks the Api: a worker may still report through it after the test.
    counting_ = new CountingChannel(window_channel);
    return *counting_;
  }
  CountingChannel* counting_ = nullptr;
};

// Two rows' progress reports waiting unsent together, as when the page falls behind: each row
// still gets its own, neither the other's.
TEST_F(RowsBehindTest, ReportsWaitingTogetherEachReachTheirOwnRow) {
  const auto gated = [&](const std::string& name, const std::string& eta) {
    return json{{"steps",
                 {{{"out", "[download] Destination: {dir}/" + name + ".mp4\n"}},
                  {{"wait_file", release(name + "-report")}},
                  {{"out", "[download]  30.0% of 10.00MiB at 1.50MiB/s ETA " + eta + "\n"}},
                  {{"wait_file", release("x")}}}},
                {"exit", 1}};
  };
  FakeYtdlp fake(json{
      {"by_address",
       {{"BV1aa1aa1aa1", {{"probe", probe_titled("甲")}, {"download", gated("甲", "00:11")}}},
        {"BV1bb1bb1bb1", {{"probe", probe_titled("乙")}, {"download", gated("乙", "00:22")}}}}}});
  open_window(fake.settings());
  start("BV1aa1aa1aa1");
  start("BV1bb1bb1bb1");
  // Both at their destination: what each reports next is a plain percentage.
  ASSERT_TRUE(wait_row(1, row(1) + ".querySelector('.detail').textContent.includes('甲.mp4')"));
  ASSERT_TRUE(wait_row(2, row(2) + ".querySelector('.detail').textContent.includes('乙.mp4')"));
  // The main loop is held from here: no report reaches the page until both wait in its queue.
  let_go("甲-report");
  ASSERT_TRUE(counting_->wait_for(1));
  let_go("乙-report");
  ASSERT_TRUE(counting_->wait_for(2));
  // One batch took both to the page: once the second row shows its report, so does the first.
  ASSERT_TRUE(wait_row(2, row(2) + ".querySelector('.eta').textContent === '00:22'"));
  EXPECT_EQ(row_text(1, ".eta"), "00:11");
  EXPECT_EQ(row_text(1, ".pct"), row_text(2, ".pct"));
  let_go("x");
}

// A copied address often comes percent-encoded; a row that never learnt its title is named by
// the address as the user reads it, on screen and to the screen reader.
TEST_F(RowsTest, ARowWithoutItsTitleShowsTheAddressDecoded) {
  FakeYtdlp fake(json{{"probe", {{"steps", {{{"err", "ERROR: 不可用\n"}}}}, {"exit", 1}}}});
  open_window(fake.settings());
  start("https://www.bilibili.com/video/BV1dd1dd1dd1/?vd_source=%E6%B5%8B%E8%AF%95");
  ASSERT_TRUE(wait_row(1, row(1) + ".dataset.state === 'error'"));
  const std::string shown = "https://www.bilibili.com/video/BV1dd1dd1dd1/?vd_source=测试";
  EXPECT_EQ(row_text(1, ".r-title"), shown);
  EXPECT_EQ(page_json(row(1) + ".querySelector('.track').getAttribute('aria-label')"),
            json(shown).dump());
}

TEST_F(RowsTest, TheBarNeverGoesBackAndSoundOnlyUsesTheWholeWidth) {
  // yt-dlp's percentage falls back within a stream (50, then 40): once the row has shown the
  // higher one, it keeps it.
  const auto falling = [&](const std::string& name, const std::string& ext) {
    return json{{"steps",
                 {{{"out", "[download] Destination: {dir}/" + name + "." + ext + "\n"}},
                  {{"out", "[download]  50.0% of 1.00MiB at 1.00MiB/s ETA 00:01\n"}},
                  {{"wait_file", release("shown")}},
                  {{"out", "[download]  40.0% of 1.00MiB at 1.00MiB/s ETA 00:02\n"}},
                  {{"wait_file", release("x")}}}},
                {"exit", 1}};
  };
  FakeYtdlp fake(json{
      {"by_address",
       {{"BV1vv1vv1vv1", {{"probe", probe_titled("画")}, {"download", falling("画", "mp4")}}},
        {"BV1ss1ss1ss1", {{"probe", probe_titled("歌")}, {"download", falling("歌", "m4a")}}}}}});
  open_window(fake.settings());
  start("BV1vv1vv1vv1");
  start("BV1ss1ss1ss1", true);
  struct Case {
    long long id;
    std::string shown; // video: the first stream's half of 5–95; sound: the whole of it
  };
  const Case cases[] = {{1, "28"}, {2, "50"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(
        wait_row(c.id, row(c.id) + ".querySelector('.pct').textContent === '" + c.shown + "%'"))
        << c.id;
  }
  let_go("shown");
  for (const Case& c : cases) {
    // The lower report has been drawn: its time left is on the row, and the bar stayed.
    ASSERT_TRUE(wait_row(c.id, row(c.id) + ".querySelector('.eta').textContent === '00:02'"));
    EXPECT_EQ(row_text(c.id, ".pct"), c.shown + "%") << c.id;
    EXPECT_EQ(page_json(row(c.id) + ".querySelector('.track').getAttribute('aria-valuenow')"),
              json(c.shown).dump());
    // Nor does another number stand beside it: the headline and detail say the row's.
    EXPECT_THAT(row_text(c.id, ".phase"), testing::EndsWith("… " + c.shown + "%")) << c.id;
    EXPECT_EQ(row_text(c.id, ".detail"), "整体进度 " + c.shown + "%") << c.id;
  }
  let_go("x");
}

TEST_F(RowsTest, CancelInEachPhaseStopsTheChildAndLeavesNoPartialFile) {
  const std::string pid_probe = (dir_ / "pid-probe").string();
  const std::string pid_download = (dir_ / "pid-download").string();
  const std::string pid_merge = (dir_ / "pid-merge").string();
  const json hold = {{"sleep", 120}};
  FakeYtdlp fake(json{
      {"by_address",
       {{"BV1pp1pp1pp1", {{"probe", {{"steps", {{{"pidfile", pid_probe}}, hold}}, {"exit", 0}}}}},
        {"BV1dd1dd1dd1",
         {{"probe", probe_titled("下载中")},
          {"download",
           {{"steps",
             {{{"out", "[download] Destination: {dir}/下载中.f30080.mp4\n"}},
              {{"create", "下载中.f30080.mp4.part"}, {"size", 4096}},
              {{"create", "下载中.f30080.mp4.ytdl"}},
              {{"out", "[download]  12.0% of 10.00MiB at 1.00MiB/s ETA 00:09\n"}},
              {{"pidfile", pid_download}},
              hold}},
            {"exit", 0}}}}},
        {"BV1mm1mm1mm1",
         {{"probe", probe_titled("合并中")},
          {"download",
           {{"steps",
             {{{"out", "[download] Destination: {dir}/合并中.f30080.mp4\n"}},
              {{"create", "合并中.f30080.mp4"}, {"size", 4096}},
              {{"out", "[download] Destination: {dir}/合并中.f30280.m4a\n"}},
              {{"create", "合并中.f30280.m4a"}, {"size", 4096}},
              {{"out", "[Merger] Merging formats into \"{dir}/合并中.mp4\"\n"}},
              {{"create", "合并中.temp.mp4"}, {"size", 4096}},
              {{"pidfile", pid_merge}},
              hold}},
            {"exit", 0}}}}}}}});
  fs::create_directories(out());
  std::ofstream(fs::path(out()) / "旧的.mp4") << "the user's own";
  std::ofstream(fs::path(out()) / "别的.f30080.mp4.part") << "another program's";
  open_window(fake.settings());

  struct Phase {
    const char* address;
    std::string pidfile;
  };
  const Phase phases[] = {
      {"BV1pp1pp1pp1", pid_probe}, {"BV1dd1dd1dd1", pid_download}, {"BV1mm1mm1mm1", pid_merge}};
  long long id = 0;
  for (const auto& phase : phases) {
    SCOPED_TRACE(phase.address);
    start(phase.address);
    ++id;
    ASSERT_TRUE(spin_until([&] { return fs::exists(phase.pidfile); }));
    std::ifstream in(phase.pidfile);
    pid_t pid = 0;
    in >> pid;
    ASSERT_GT(pid, 0);
    click(id, "cancel");
    ASSERT_TRUE(wait_row(id, row(id) + ".dataset.state === 'cancelled'"));
    EXPECT_EQ(row_text(id, ".phase"), "已取消");
    EXPECT_NE(::kill(pid, 0), 0) << "the child still runs";
    EXPECT_EQ(page_json(row(id) + ".querySelector('button[data-action=\"retry\"]').textContent"),
              "\"重试\"");
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(out())) {
    left.push_back(e.path().filename().string());
  }
  EXPECT_THAT(left, testing::UnorderedElementsAre("旧的.mp4", "别的.f30080.mp4.part"));
  EXPECT_EQ(page_json("document.querySelectorAll('#history .item').length"), "0");
  // A stale id is refused with a message.
  const ScriptResult stale = run_in_page(view(), "return await window.api.cancel(1);");
  ASSERT_TRUE(stale.ok) << stale.error;
  EXPECT_NE(stale.json.find("\"ok\":false"), std::string::npos) << stale.json;
  EXPECT_NE(stale.json.find("没有这个"), std::string::npos) << stale.json;
}

TEST_F(RowsTest, TheQueueHoldsWhatWaitsSeesItsDuplicatesAndLetsItsRowsBeCancelled) {
  json by_address = json::object();
  const char* ids[] = {"BV1q11q11q11", "BV1q22q22q22", "BV1q33q33q33", "BV1q44q44q44",
                       "BV1q55q55q55"};
  for (int i = 0; i < 5; ++i) {
    const std::string tag = std::to_string(i + 1);
    by_address[ids[i]] = {{"probe", probe_titled("第" + tag + "个")},
                          {"download", held_download("第" + tag + "个", 10.0, release(tag))}};
  }
  FakeYtdlp fake(json{{"by_address", by_address}});
  open_window(fake.settings());
  for (const char* address : ids) {
    start(address);
  }
  ASSERT_TRUE(wait_row(5, row(5) + ".dataset.state === 'queued'"));
  ASSERT_TRUE(wait_row(3, row(3) + ".querySelector('.pct').textContent === '10%'"));
  for (const long long waiting : {4, 5}) {
    EXPECT_EQ(state(waiting), "queued") << waiting;
    EXPECT_EQ(row_text(waiting, ".phase"), "排队中（第 " + std::to_string(waiting - 3) + " 位）")
        << waiting;
    EXPECT_EQ(row_text(waiting, "button[data-action=\"cancel\"]"), "取消") << waiting;
  }
  // Three yt-dlp downloads run; the waiting ones have not been asked for anything.
  const auto asked = [&](const std::string& address) {
    std::size_t n = 0;
    for (const auto& call : fake.calls()) {
      n += call.back().find(address) != std::string::npos;
    }
    return n;
  };
  EXPECT_EQ(asked(ids[3]), 0u);
  EXPECT_EQ(asked(ids[4]), 0u);
  // The same video again, same mode and folder, whether it runs or waits: refused, with the
  // reason by the field.
  for (const char* again : {ids[1], ids[3]}) {
    ASSERT_TRUE(run_in_page(view(), "document.querySelector('#start-msg').textContent = '';"
                                    " return 1;")
                    .ok);
    start(again);
    EXPECT_TRUE(wait_for_page(
        "document.querySelector('#start-msg').textContent.includes('已在下载或排队中')"))
        << again;
    EXPECT_EQ(page_json("document.querySelectorAll('#rows .row').length"), "5") << again;
  }

  // The first waiting one cancelled: its row says so, and it leaves the queue, so that the next
  // free place goes to the one behind it.
  click(4, "cancel");
  ASSERT_TRUE(wait_row(4, row(4) + ".dataset.state === 'cancelled'"));
  EXPECT_EQ(row_text(4, ".phase"), "已取消");
  // The one behind it moves up, and the screen reader hears the same place.
  EXPECT_TRUE(wait_row(5, row(5) + ".querySelector('.phase').textContent === '排队中（第 1 位）'"))
      << row_text(5, ".phase");
  EXPECT_NE(page_json(row(5) + ".querySelector('[aria-valuetext]').getAttribute('aria-valuetext')")
                .find("排队中（第 1 位）"),
            std::string::npos);
  let_go("1");
  ASSERT_TRUE(wait_row(1, row(1) + ".dataset.state === 'done'"));
  ASSERT_TRUE(wait_row(5, row(5) + ".querySelector('.pct').textContent === '10%'"));
  EXPECT_EQ(row_text(5, ".r-title"), "第5个");
  EXPECT_EQ(asked(ids[4]), 1u); // its one run, which names it and downloads it
  EXPECT_EQ(state(4), "cancelled");
  for (const char* tag : {"2", "3", "5"}) {
    let_go(tag);
  }
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 4"));
  EXPECT_EQ(asked(ids[3]), 0u);
}

TEST_F(RowsTest, ARetryThatMustWaitKeepsItsTitleAndSaysItsPlace) {
  const json fails = {{"steps", {{{"out", "ERROR: [BiliBili] 1: HTTP Error 404\n"}}}}, {"exit", 1}};
  FakeYtdlp fake(
      json{{"by_address",
            {{"BV1fq1fq1fq1", {{"probe", probe_titled("失败的视频")}, {"download", fails}}},
             {"BV1hq1hq1hq1",
              {{"probe", probe_titled("占着位子")},
               {"download", held_download("占着位子", 10.0, release("h"))}}}}}});
  const Settings s = fake.settings();
  std::ofstream(s.preferences_file) << json{{"maxParallel", 1}}.dump();
  open_window(s);
  ASSERT_TRUE(wait_for_page("document.querySelector('#parallel').value === '1'"));
  start("BV1fq1fq1fq1");
  ASSERT_TRUE(wait_row(1, row(1) + ".dataset.state === 'error'"));
  ASSERT_EQ(row_text(1, ".r-title"), "失败的视频");
  start("BV1hq1hq1hq1");
  ASSERT_TRUE(wait_row(2, row(2) + ".querySelector('.pct').textContent === '10%'"));
  click(1, "retry");
  ASSERT_TRUE(wait_row(3, row(3) + ".dataset.state === 'queued'"));
  EXPECT_EQ(row_text(3, ".r-title"), "失败的视频") << "not its address";
  EXPECT_EQ(row_text(3, ".phase"), "排队中（第 1 位）");
  EXPECT_EQ(page_json(row(3) + ".querySelector('.track').getAttribute('aria-label')"),
            "\"失败的视频\"");
  let_go("h");
  EXPECT_TRUE(wait_row(3, row(3) + ".dataset.state === 'error'"));
}

// Two short links of one video: the second is refused once yt-dlp has read it, before it writes,
// and its row says why in the guard's words; the video pasted as itself is then refused at the
// start. One download, one file.
TEST_F(RowsTest, TwoShortLinksOfOneVideoAreOneDownload) {
  const std::string page = "https://www.bilibili.com/video/BV17x411w7KC";
  const auto link_to = [&](const std::string& release_tag) {
    return json{{"probe", probe_titled("同一个视频")},
                {"download",
                 {{"steps",
                   {{{"out", "tolvane-address|" + page + "/?share_source=copy_web\n"}},
                    {{"wait_file", release(release_tag)}},
                    {{"out", "[download] Destination: {dir}/同一个视频.mp4\n"}},
                    {{"out", "[download]  10.0% of 10.00MiB at 1.50MiB/s ETA 00:06\n"}},
                    {{"create", "同一个视频.mp4"}, {"size", 1048576}},
                    {{"out", "[download] 100% of 10.00MiB in 00:00:05 at 2.00MiB/s\n"}}}},
                  {"exit", 0}}}};
  };
  FakeYtdlp fake(json{
      {"by_address", {{"b23.tv/FirstA1", link_to("1")}, {"b23.tv/SecndB2", link_to("never")}}}});
  open_window(fake.settings());
  start("https://b23.tv/FirstA1");
  ASSERT_TRUE(wait_row(1, row(1) + ".querySelector('.r-title').textContent === '同一个视频'"));
  start("https://b23.tv/SecndB2");
  ASSERT_TRUE(wait_row(2, row(2) + ".dataset.state === 'error'")) << state(2);
  EXPECT_EQ(row_text(2, ".phase"), "❌ 重复的下载");
  EXPECT_EQ(row_text(2, ".detail"),
            "这个视频已在下载或排队中（同一格式、同一文件夹）: https://b23.tv/SecndB2");
  EXPECT_EQ(state(1), "running");

  start("BV17x411w7KC");
  EXPECT_TRUE(wait_for_page("document.querySelector('#start-msg').textContent.includes("
                            "'这个视频已在下载或排队中')"));
  EXPECT_EQ(page_json("document.querySelectorAll('#rows .row').length"), "2");

  let_go("1");
  ASSERT_TRUE(wait_row(1, row(1) + ".dataset.state === 'done'"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(out())) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_THAT(names, testing::ElementsAre("同一个视频.mp4"));
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
}

// A short link that waited: what it is becomes known only at its turn, and while the same video
// still runs it stops there.
TEST_F(RowsTest, AWaitingShortLinkIsRefusedAtItsTurnWhenItsVideoRuns) {
  const std::string page = "https://www.bilibili.com/video/BV17x411w7KC";
  FakeYtdlp fake(json{{"by_address",
                       {{"BV17x411w7KC",
                         {{"probe", probe_titled("同一个视频")},
                          {"download", held_download("同一个视频", 10.0, release("v"))}}},
                        {"BV1r11r11r11",
                         {{"probe", probe_titled("另一个")},
                          {"download", held_download("另一个", 10.0, release("o"))}}},
                        {"b23.tv/Waits33",
                         {{"probe", probe_titled("同一个视频")},
                          {"download",
                           {{"steps",
                             {{{"out", "tolvane-address|" + page + "\n"}},
                              {{"wait_file", release("never")}},
                              {{"create", "同一个视频.mp4"}, {"size", 1}}}},
                            {"exit", 0}}}}}}}});
  const Settings s = fake.settings();
  std::ofstream(s.preferences_file) << json{{"maxParallel", 2}}.dump();
  open_window(s);
  ASSERT_TRUE(wait_for_page("document.querySelector('#parallel').value === '2'"));
  start("BV17x411w7KC");
  start("BV1r11r11r11");
  ASSERT_TRUE(wait_row(2, row(2) + ".querySelector('.pct').textContent === '10%'"));
  start("https://b23.tv/Waits33");
  ASSERT_TRUE(wait_row(3, row(3) + ".dataset.state === 'queued'")) << "it is not known yet";
  let_go("o");
  ASSERT_TRUE(wait_row(3, row(3) + ".dataset.state === 'error'")) << state(3);
  EXPECT_EQ(row_text(3, ".detail"),
            "这个视频已在下载或排队中（同一格式、同一文件夹）: https://b23.tv/Waits33");
  EXPECT_EQ(state(1), "running");
  let_go("v");
  ASSERT_TRUE(wait_row(1, row(1) + ".dataset.state === 'done'"));
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 2"));
}

// The cookies.txt is checked again when a waiting download's turn comes: moved while it waited,
// its row says what the start would have said, and yt-dlp is never asked for it.
TEST_F(RowsTest, AWaitingDownloadWhoseCookiesFileWentFailsAtItsTurnWithoutARun) {
  const fs::path cookies = dir_ / "登录" / "cookies.txt";
  fs::create_directories(cookies.parent_path());
  std::ofstream(cookies) << "# Netscape HTTP Cookie File\n";
  FakeYtdlp fake(json{{"by_address",
                       {{"BV1ck1ck1ck1",
                         {{"probe", probe_titled("先下载的")},
                          {"download", held_download("先下载的", 10.0, release("1"))}}},
                        {"BV1cw1cw1cw1",
                         {{"probe", probe_titled("排队的")},
                          {"download", held_download("排队的", 10.0, release("2"))}}}}}});
  const Settings s = fake.settings();
  std::ofstream(s.preferences_file)
      << json{{"maxParallel", 1}, {"cookies", "file"}, {"cookiesFile", cookies.string()}}.dump();
  open_window(s);
  ASSERT_TRUE(wait_for_page("document.querySelector('#parallel').value === '1'"));
  start("BV1ck1ck1ck1");
  ASSERT_TRUE(wait_row(1, row(1) + ".querySelector('.pct').textContent === '10%'"));
  start("BV1cw1cw1cw1");
  ASSERT_TRUE(wait_row(2, row(2) + ".dataset.state === 'queued'"));

  fs::rename(cookies, dir_ / "cookies.txt");
  let_go("1");
  ASSERT_TRUE(wait_row(1, row(1) + ".dataset.state === 'done'"));
  ASSERT_TRUE(wait_row(2, row(2) + ".dataset.state === 'error'")) << state(2);
  EXPECT_EQ(row_text(2, ".phase"), "❌ 无法开始");
  const std::string detail = row_text(2, ".detail");
  EXPECT_THAT(detail, testing::StartsWith("找不到所选的 cookies.txt：" + cookies.string() +
                                          "（可能已被移动或删除）。"));
  EXPECT_THAT(detail, testing::HasSubstr("重新选择"));
  EXPECT_THAT(detail, testing::HasSubstr("重新导出"));
  ASSERT_EQ(fake.calls().size(), 1u) << "the waiting download ran yt-dlp";
  EXPECT_NE(fake.calls()[0].back().find("BV1ck1ck1ck1"), std::string::npos);
}

TEST_F(RowsTest, TheQueueLimitIsRememberedAndAChangeStartsWhatWaits) {
  json by_address = json::object();
  const char* ids[] = {"BV1r11r11r11", "BV1r22r22r22"};
  for (int i = 0; i < 2; ++i) {
    const std::string tag = std::to_string(i + 1);
    by_address[ids[i]] = {{"probe", probe_titled("第" + tag + "个")},
                          {"download", held_download("第" + tag + "个", 10.0, release(tag))}};
  }
  FakeYtdlp fake(json{{"by_address", by_address}});
  const Settings s = fake.settings();
  std::ofstream(s.preferences_file) << json{{"maxParallel", 1}}.dump();
  open_window(s);
  ASSERT_TRUE(wait_for_page("document.querySelector('#parallel').value === '1'"));
  start(ids[0]);
  ASSERT_TRUE(wait_row(1, row(1) + ".querySelector('.pct').textContent === '10%'"));
  start(ids[1]);
  ASSERT_TRUE(wait_row(2, row(2) + ".dataset.state === 'queued'"));

  // Two at once: the waiting one starts, and the choice is in the file for the next start.
  ASSERT_TRUE(run_in_page(view(), "const p = document.querySelector('#parallel'); p.value = '2';"
                                  " p.dispatchEvent(new Event('change', {bubbles: true}));"
                                  " return 1;")
                  .ok);
  ASSERT_TRUE(wait_row(2, row(2) + ".querySelector('.pct').textContent === '10%'"));
  const auto stored = [&] {
    std::ifstream in(s.preferences_file);
    return json::parse(in, nullptr, false).value("maxParallel", 0);
  };
  EXPECT_TRUE(spin_until([&] { return stored() == 2; }));
  let_go("1");
  let_go("2");
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 2"));
}

// 重试 asks yt-dlp for what failed, as it was first asked: the same mode and the same part; a
// part of a sound-only listing is sound too, and sound takes no subtitles.
TEST_F(RowsTest, RetryAsksForWhatFailedAndSoundOnlyStaysSoundWithoutSubtitles) {
  const json fails = {{"steps", {{{"out", "ERROR: [BiliBili] 1: HTTP Error 404\n"}}}}, {"exit", 1}};
  const json listing = {{"steps", {{{"out", "1|60|NA|\"一\"\n2|60|NA|\"二\"\n"}}}}, {"exit", 0}};
  FakeYtdlp fake(json{{"by_part", {{"2", {{"probe", probe_titled("二")}, {"download", fails}}}}},
                      {"by_address",
                       {{"BV1fv1fv1fv1", {{"probe", probe_titled("画")}, {"download", fails}}},
                        {"BV1fa1fa1fa1", {{"probe", probe_titled("歌")}, {"download", fails}}},
                        {"BV1lv1lv1lv1", {{"probe", listing}}},
                        {"BV1la1la1la1", {{"probe", listing}}}}}});
  const Settings s = fake.settings();
  std::ofstream(s.preferences_file) << json{{"subtitles", "srt"}}.dump();
  open_window(s);
  struct Case {
    const char* address;
    bool audio;
    bool part; // the listing's second item, chosen in the picker
  };
  const Case cases[] = {{"BV1fv1fv1fv1", false, false},
                        {"BV1fa1fa1fa1", true, false},
                        {"BV1lv1lv1lv1", false, true},
                        {"BV1la1la1la1", true, true}};
  const std::string failed_row = "document.querySelector('#rows .row[data-state=\"error\"]')";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const std::size_t before = fake.calls().size();
    start(c.address, c.audio);
    if (c.part) {
      ASSERT_TRUE(wait_for_page("!document.querySelector('#parts').hidden"));
      ASSERT_TRUE(run_in_page(view(),
                              "document.querySelector('#parts-none').click();"
                              "document.querySelector('#parts-list input[data-index=\"2\"]')"
                              ".click(); document.querySelector('#parts-start').click();"
                              " return 1;")
                      .ok);
    }
    ASSERT_TRUE(wait_for_page(failed_row + " !== null"));
    const long long first_id =
        std::stoll(json::parse(page_json(failed_row + ".dataset.id")).get<std::string>());
    const auto calls = fake.calls();
    // The listing is asked for once, before the picker; what follows is the download's own.
    const std::vector<std::vector<std::string>> first(
        calls.begin() + static_cast<std::ptrdiff_t>(before + (c.part ? 1 : 0)), calls.end());
    ASSERT_EQ(first.size(), 1u); // its one run, which names it and downloads it
    const std::vector<std::string>& download = first.back();
    EXPECT_EQ(std::count(download.begin(), download.end(), "-x"), c.audio ? 1 : 0);
    EXPECT_EQ(std::count(download.begin(), download.end(), "--playlist-items"), c.part ? 1 : 0);
    // Subtitles are on: the video asks for them (in either form, with their languages).
    EXPECT_EQ(std::count(download.begin(), download.end(), "--sub-langs"), c.audio ? 0 : 1);

    click(first_id, "retry");
    ASSERT_TRUE(wait_for_page(row(first_id) + " === null && " + failed_row + " !== null"));
    const auto again = fake.calls();
    EXPECT_EQ(std::vector<std::vector<std::string>>(
                  again.begin() + static_cast<std::ptrdiff_t>(calls.size()), again.end()),
              first);
    ASSERT_TRUE(run_in_page(view(), failed_row +
                                        ".querySelector('button[data-action=\"dismiss\"]').click();"
                                        " return 1;")
                    .ok);
  }
}

TEST_F(RowsTest, ClosingWithADownloadRunningAsksAndQuittingStopsItAndKeepsWhatFinished) {
  const std::string pidfile = (dir_ / "pid").string();
  FakeYtdlp fake(json{{"by_address",
                       {{"BV1ff1ff1ff1",
                         {{"probe", probe_titled("已完成")},
                          {"download", held_download("已完成", 50.0, release("f"))}}},
                        {"BV1rr1rr1rr1",
                         {{"probe", probe_titled("进行中")},
                          {"download",
                           {{"steps",
                             {{{"out", "[download] Destination: {dir}/进行中.mp4\n"}},
                              {{"create", "进行中.mp4.part"}, {"size", 4096}},
                              {{"pidfile", pidfile}},
                              {{"sleep", 120}}}},
                            {"exit", 0}}}}}}}});
  let_go("f");
  open_window(fake.settings());
  start("BV1ff1ff1ff1");
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 1"));
  start("BV1rr1rr1rr1");
  ASSERT_TRUE(spin_until([&] { return fs::exists(pidfile); }));
  std::ifstream in(pidfile);
  pid_t pid = 0;
  in >> pid;

  // The window manager's close: the page asks, and 继续下载 keeps everything running.
  gtk_window_close(window_->window());
  ASSERT_TRUE(wait_for_page("!document.querySelector('#quit-ask').hidden"));
  EXPECT_NE(page_json("document.querySelector('#quit-text').textContent").find("1 个"),
            std::string::npos);
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#quit-stay').click(); return 1;").ok);
  EXPECT_TRUE(wait_for_page("document.querySelector('#quit-ask').hidden"));
  EXPECT_FALSE(window_->closed());
  EXPECT_EQ(::kill(pid, 0), 0);

  gtk_window_close(window_->window());
  ASSERT_TRUE(wait_for_page("!document.querySelector('#quit-ask').hidden"));
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#quit-go').click(); return 1;").ok);
  ASSERT_TRUE(spin_until([&] { return window_->closed(); }));
  EXPECT_NE(::kill(pid, 0), 0) << "the child outlived the quit";
  EXPECT_FALSE(fs::exists(fs::path(out()) / "进行中.mp4.part"));
  EXPECT_TRUE(fs::exists(fs::path(out()) / "已完成.mp4"));
  // The finished one is in the saved history, once.
  std::ifstream saved_in(fake.settings().history_file);
  const auto saved = json::parse(saved_in, nullptr, false);
  ASSERT_TRUE(saved.is_array());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["file"], "已完成.mp4");
}

TEST_F(RowsTest, TheQuitQuestionStartsOnKeepDownloadingAndTabStaysInsideIt) {
  const std::string pidfile = (dir_ / "pid").string();
  FakeYtdlp fake(json{{"by_address",
                       {{"BV1qq1qq1qq1",
                         {{"probe", probe_titled("进行中")},
                          {"download",
                           {{"steps",
                             {{{"out", "[download] Destination: {dir}/进行中.mp4\n"}},
                              {{"create", "进行中.mp4.part"}, {"size", 4096}},
                              {{"pidfile", pidfile}},
                              {{"sleep", 120}}}},
                            {"exit", 0}}}}}}}});
  open_window(fake.settings());
  start("BV1qq1qq1qq1");
  ASSERT_TRUE(spin_until([&] { return fs::exists(pidfile); }));
  gtk_window_close(window_->window());
  ASSERT_TRUE(wait_for_page("!document.querySelector('#quit-ask').hidden"));
  const std::string focused = "document.activeElement && document.activeElement.id";
  EXPECT_EQ(page_json(focused), "\"quit-stay\"") << "a stray Enter would quit";

  // Each press from where the last one left the focus; the buttons take turns, both ways round.
  struct Press {
    std::string key;
    std::string lands_on;
  };
  for (const Press& p : std::vector<Press>{{"Tab", "quit-go"},
                                           {"Tab", "quit-stay"},
                                           {"Tab", "quit-go"},
                                           {"shift+Tab", "quit-stay"},
                                           {"shift+Tab", "quit-go"},
                                           {"shift+Tab", "quit-stay"}}) {
    press_keys(window_->window(), {p.key});
    EXPECT_TRUE(wait_for_page(focused + " === " + json(p.lands_on).dump()))
        << p.key << " should land on " << p.lands_on << ", focus is on " << page_json(focused);
  }

  // Enter on the focused 继续下载 keeps everything running.
  press_keys(window_->window(), {"Return"});
  EXPECT_TRUE(wait_for_page("document.querySelector('#quit-ask').hidden"));
  EXPECT_FALSE(window_->closed());
  EXPECT_TRUE(fs::exists(fs::path(out()) / "进行中.mp4.part"));
  // Escape, as before, keeps downloading too.
  gtk_window_close(window_->window());
  ASSERT_TRUE(wait_for_page("!document.querySelector('#quit-ask').hidden"));
  press_keys(window_->window(), {"Escape"});
  EXPECT_TRUE(wait_for_page("document.querySelector('#quit-ask').hidden"));
  EXPECT_FALSE(window_->closed());
  // Tab, then Enter: the deliberate quit.
  gtk_window_close(window_->window());
  ASSERT_TRUE(wait_for_page("!document.querySelector('#quit-ask').hidden"));
  press_keys(window_->window(), {"Tab", "Return"});
  ASSERT_TRUE(spin_until([&] { return window_->closed(); }));
  EXPECT_FALSE(fs::exists(fs::path(out()) / "进行中.mp4.part"));
}

TEST_F(RowsTest, APastedListOfTenStartsEachAddressInOrderAndListsWhatItRefused) {
  json by_address = json::object();
  std::vector<std::string> good;
  for (int i = 0; i <= 7; ++i) {
    const std::string d = std::to_string(i + 1);
    const std::string id = "BV1pq" + d + "pq" + d + "pq" + d;
    good.push_back(id);
    by_address[id] = {{"probe", probe_titled("第" + std::to_string(i) + "个")},
                      {"download", held_download("第" + std::to_string(i) + "个", 10.0,
                                                 release(std::to_string(i)))}};
  }
  FakeYtdlp fake(json{{"by_address", by_address}});
  open_window(fake.settings());
  // One download runs already; the list holds it again.
  start(good[0]);
  ASSERT_TRUE(wait_row(1, row(1) + ".querySelector('.pct').textContent === '10%'"));

  const std::vector<std::string> pasted = {good[1], "这不是地址", good[2], good[3], good[0],
                                           good[4], good[5],      "av",    good[6], good[7]};
  std::string list;
  for (const std::string& line : pasted) {
    list += line + "\n";
  }
  // Pasted from the clipboard with Ctrl+V, as a user pastes a list copied elsewhere.
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = '';"
                                  "document.querySelector('#outdir').value = " +
                                      json(out()).dump() +
                                      "; document.querySelector('#url').focus(); return 1;")
                  .ok);
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), list.c_str(), -1);
  press_keys(window_->window(), {"ctrl+v"});
  std::string joined;
  for (const std::string& line : pasted) {
    joined += (joined.empty() ? "" : " ") + line;
  }
  ASSERT_TRUE(wait_for_page("document.querySelector('#url').value === " + json(joined).dump()))
      << page_json("document.querySelector('#url').value");
  press_keys(window_->window(), {"Return"});

  // Eight rows: the one before and the seven new, in the pasted order; three run, the rest wait.
  ASSERT_TRUE(wait_for_page("document.querySelectorAll('#rows .row').length === 8 &&"
                            " document.querySelector('#start-msg').textContent !== ''"))
      << page_json("document.querySelector('#start-msg').textContent");
  EXPECT_EQ(page_json("Array.from(document.querySelectorAll('#rows .row'))"
                      ".sort((a, b) => a.dataset.id - b.dataset.id)"
                      ".map(r => r.dataset.id + ':' + r.dataset.state).join(',')"),
            "\"1:running,2:running,3:running,4:queued,5:queued,6:queued,7:queued,8:queued\"");
  for (long long id = 4; id <= 8; ++id) {
    EXPECT_EQ(row_text(id, ".phase"), "排队中（第 " + std::to_string(id - 3) + " 位）");
    // Waiting rows are named by their address until the probe names them.
    EXPECT_EQ(row_text(id, ".r-title"), good[static_cast<std::size_t>(id - 1)]) << id;
  }
  // The refused three, each with its reason; they stay in the field to be fixed.
  const std::string said =
      json::parse(page_json("document.querySelector('#start-msg').textContent")).get<std::string>();
  EXPECT_EQ(said, "已开始 7 个，3 个没有开始：\n无法识别的视频标识: 这不是地址\n"
                  "这个视频已在下载或排队中（同一格式、同一文件夹）: " +
                      good[0] + "\n无法识别的视频标识: av");
  // One a line, whole, as the user reads them.
  EXPECT_EQ(page_json("getComputedStyle(document.querySelector('#start-msg')).whiteSpace"),
            "\"pre-line\"");
  EXPECT_EQ(page_json("document.querySelector('#url').value"),
            json("这不是地址 " + good[0] + " av").dump());
  for (int i = 0; i <= 7; ++i) {
    let_go(std::to_string(i));
  }
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 8"));
}

TEST_F(RowsTest, ANewRowIsScrolledIntoView) {
  json by_address = json::object();
  std::vector<std::string> ids;
  for (int i = 1; i <= 7; ++i) {
    const std::string d = std::to_string(i);
    ids.push_back("BV1sv" + d + "sv" + d + "sv" + d);
    by_address[ids.back()] = {{"probe", probe_titled("第" + d + "个")},
                              {"download", held_download("第" + d + "个", 10.0, release(d))}};
  }
  FakeYtdlp fake(json{{"by_address", by_address}});
  open_window(fake.settings());
  // Where the user can see it: inside the rows' own box, and inside the window.
  const auto in_view = [](long long id) {
    return "(() => { const r = " + row(id) +
           ".getBoundingClientRect(); const box = document.querySelector('#rows')"
           ".getBoundingClientRect(); return r.top >= box.top - 1 && r.bottom <= box.bottom + 1"
           " && r.top >= -1 && r.bottom <= window.innerHeight + 1; })()";
  };
  for (long long id = 1; id <= 7; ++id) {
    start(ids[static_cast<std::size_t>(id - 1)]);
    EXPECT_TRUE(wait_row(id, in_view(id))) << "row " << id << " started out of view";
  }
  // The rows did not all fit: the box scrolled to show the newest.
  EXPECT_EQ(page_json("(() => { const b = document.querySelector('#rows');"
                      " return b.scrollHeight > b.clientHeight && b.scrollTop > 0; })()"),
            "true");
  for (int i = 1; i <= 7; ++i) {
    let_go(std::to_string(i));
  }
  EXPECT_TRUE(wait_for_page("document.querySelectorAll('#history .item').length === 7"));
}

TEST_F(RowsTest, NoFileIsAFailureAndAFileAlreadyThereSaysSoAndIsInTheHistoryOnce) {
  const json already = {{"steps",
                         {{{"out", "[download] {dir}/同一个.mp4 has already been downloaded\n"}},
                          {{"out", "[download] 100% of 1.00MiB\n"}}}},
                        {"exit", 0}};
  FakeYtdlp fake(json{
      {"by_address",
       {// yt-dlp ended well but left nothing in the (empty) folder.
        {"BV1nn1nn1nn1",
         {{"probe", probe_titled("没有")},
          {"download", {{"steps", {{{"out", "[download] 100% of 1.00MiB\n"}}}}, {"exit", 0}}}}},
        {"BV1ee1ee1ee1",
         {{"probe", probe_titled("同一个")},
          {"download", held_download("同一个", 10.0, release("e"))}}},
        {"BV1ee1ee1ee2", {{"probe", probe_titled("同一个")}, {"download", already}}}}}});
  let_go("e");
  open_window(fake.settings());
  start("BV1nn1nn1nn1");
  EXPECT_TRUE(wait_row(1, row(1) + ".dataset.state === 'error'")) << state(1);
  EXPECT_EQ(row_text(1, ".phase"), "❌ 未找到下载的文件");
  EXPECT_EQ(page_json("[..." + row(1) +
                      ".querySelectorAll('.r-actions button')]"
                      ".map(b => b.textContent).join(',')"),
            "\"重试,移除\"");
  EXPECT_EQ(page_json("document.querySelectorAll('#history .item').length"), "0");

  start("BV1ee1ee1ee1");
  ASSERT_TRUE(wait_row(2, row(2) + ".dataset.state === 'done'"));
  start("BV1ee1ee1ee2");
  ASSERT_TRUE(wait_row(3, row(3) + ".dataset.state === 'exists'"));
  EXPECT_EQ(row_text(3, ".phase"), "已存在");
  EXPECT_EQ(page_json("document.querySelectorAll('#history .item').length"), "1");
}

TEST_F(RowsTest, ClosingWithNothingRunningIsImmediate) {
  open_window(settings());
  gtk_window_close(window_->window());
  EXPECT_TRUE(spin_until([&] { return window_->closed(); }));
}

} // namespace
} // namespace tolvane::testing_host

namespace tolvane::testing_host {
namespace {

// What keeps the page drawing while downloads run, driven through the page functions the host
// calls: the status dot pulses a few times, not for ever; the bar glides only on a jump, not on
// every report's small step; a report that changes nothing changes nothing in the document.
TEST_F(RowsTest, ARunningRowAnimatesOnlyWhereItHelpsAndARepeatedReportDrawsNothing) {
  open_window(settings());
  ASSERT_TRUE(wait_for_page("typeof window.setProgress === 'function'"));
  const std::string report = "window.setProgress(%PCT%, '⬇ 下载视频… %PCT%%', '整体进度 %PCT%%', "
                             "'1.00MiB/s', '00:10', 7);";
  const auto send = [&](const std::string& pct) {
    std::string call = report;
    for (std::size_t at; (at = call.find("%PCT%")) != std::string::npos;) {
      call.replace(at, 5, pct);
    }
    ASSERT_TRUE(run_in_page(view(), "window.setRowState('running', '', 7);" + call +
                                        "window.tolvaneRender(); return 1;")
                    .ok);
  };
  send("5");
  ASSERT_TRUE(wait_for_page("document.getElementById('status').dataset.state === 'running'"));
  const std::string dot = "getComputedStyle(document.querySelector('#status .dot'))";
  EXPECT_EQ(page_json(dot + ".animationName"), "\"pulse\"");
  EXPECT_NE(page_json(dot + ".animationIterationCount"), "\"infinite\"");

  struct Step {
    const char* pct;
    const char* transition; // the bar's computed transition-duration after it
  };
  const Step steps[] = {{"6", "0s"}, {"7.5", "0s"}, {"50", "0.25s"}, {"51", "0s"}, {"95", "0.25s"}};
  const std::string bar = "document.querySelector('#rows .row[data-id=\"7\"] .bar')";
  for (const Step& step : steps) {
    SCOPED_TRACE(step.pct);
    send(step.pct);
    EXPECT_EQ(page_json(bar + ".style.width"), json(std::string(step.pct) + "%").dump());
    EXPECT_EQ(page_json("getComputedStyle(" + bar + ").transitionDuration"),
              json(step.transition).dump());
  }

  // The same report again: not one change to the row.
  ASSERT_TRUE(run_in_page(view(), "window.__changes = 0;"
                                  "new MutationObserver((m) => { window.__changes += m.length; })"
                                  ".observe(document.querySelector('#rows .row[data-id=\"7\"]'), "
                                  "{subtree: true, attributes: true, childList: true, "
                                  "characterData: true}); return 1;")
                  .ok);
  send("95");
  send("95");
  // Observers report after the script that made the changes: a later call sees them.
  EXPECT_EQ(page_json("window.__changes"), "0");
  send("96");
  EXPECT_TRUE(wait_for_page("window.__changes > 0"));
}

} // namespace
} // namespace tolvane::testing_host
