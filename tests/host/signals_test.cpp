// A signal to end (SIGTERM, SIGINT, SIGHUP) quits the real window as 取消下载并退出 does: the
// running download's child is stopped, its partial file removed, and a download finished before
// stays in the saved history. The signal is a real one, sent to this process.
#include <csignal>
#include <fstream>

#include "download/journal.h"
#include "files/file_ops.h"
#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using testing_support::FakeYtdlp;

// One signal per run of the suite. The name becomes the test's suffix, so it must be unique and
// made of characters GoogleTest accepts in a name.
struct SignalCase {
  const char* name;
  int signal;
  // Found by GoogleTest through argument-dependent lookup; without it a failing case would print
  // the struct's raw bytes instead of its name.
  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

// Gives 0 while the file is missing or holds no number yet, which alive() rejects, so the two can
// be polled together before the child has written anything.
pid_t read_pid(const fs::path& path) {
  std::ifstream in(path);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Signal 0 delivers nothing and only asks whether the process exists. The pid > 0 guard matters
// because kill(0, 0) addresses the caller's own process group and would succeed. A child that has
// ended but is not yet reaped still counts as alive, so waiting for !alive() waits for the reaping
// too.
bool alive(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

// The downloads the journal beside the history lists now.
std::vector<download::JournalEntry> journal_beside(const std::string& history_file) {
  // A read that throws std::system_error and text that does not parse both come back as an empty
  // list, so this can be polled while the journal is still being written.
  try {
    return download::parse_journal(
               files::read_whole_file(download::journal_file_beside(history_file)))
        .value_or(std::vector<download::JournalEntry>{});
  } catch (const std::system_error&) {
    return {};
  }
}

// Parses with exceptions off: a missing, empty or half-written file gives a discarded value rather
// than a throw. Callers must therefore check is_array() before they use size() or an element.
nlohmann::json saved_history(const fs::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

// WithParamInterface rather than TestWithParam, since HostTest already brings the testing::Test
// base and a second one would be ambiguous.
class SignalsTest : public HostTest, public ::testing::WithParamInterface<SignalCase> {
protected:
  // Waits for the start button to be enabled before clicking it. The address and folder go through
  // json dump(), which yields a quoted and escaped string literal that can be pasted into the
  // script.
  void start(const std::string& address) {
    ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
    ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = " +
                                        nlohmann::json(address).dump() +
                                        ";"
                                        "document.querySelector('#outdir').value = " +
                                        nlohmann::json((dir_ / "out").string()).dump() +
                                        ";"
                                        "document.querySelector('#start').click(); return 1;")
                    .ok);
  }
};

TEST_P(SignalsTest, QuitsAsTheUserWouldStoppingTheChildRemovingPartialsKeepingTheFinished) {
  const fs::path pidfile = dir_ / "running.pid";
  // Nothing creates this file, so the step that waits for it keeps the second download running
  // until it is stopped.
  const fs::path never = dir_ / "never";
  // The fake picks its script by address: BV1aa runs to its end, BV1bb stops part way. The numbers
  // agree with each other: 20.0% of 10.00KiB is the 2048 bytes of the .part file. The pidfile step
  // comes after the partial file and the progress line, so a readable pid means both are already
  // out.
  const nlohmann::json runs = {
      {"by_address",
       {{"BV1aa",
         {{"probe", {{"steps", {{{"out", "|1|1280x720|甲\n"}}}}, {"exit", 0}}},
          {"download",
           {{"steps",
             {{{"out", "[download] Destination: {dir}/甲.mp4\n"}},
              {{"create", "甲.mp4"}, {"size", 4096}},
              {{"out", "[download] 100% of 4.00KiB in 00:00:01 at 4.00KiB/s\n"}}}},
            {"exit", 0}}}}},
        {"BV1bb",
         {{"probe", {{"steps", {{{"out", "|2|1280x720|乙\n"}}}}, {"exit", 0}}},
          {"download",
           {{"steps",
             {{{"out", "[download] Destination: {dir}/乙.mp4\n"}},
              {{"create", "乙.mp4.part"}, {"size", 2048}},
              {{"out", "[download]  20.0% of 10.00KiB at 1.00KiB/s ETA 00:08\n"}},
              {{"pidfile", pidfile.string()}},
              {{"wait_file", never.string()}}}},
            {"exit", 0}}}}}}}};
  FakeYtdlp fake(runs);
  const Settings settings = fake.settings();
  open_window(settings);
  // Must be in place before the signal is raised: the default action of all three signals would
  // end the test process itself.
  app::quit_on_signals([this] { window_->quit_without_asking(); });

  start("https://www.bilibili.com/video/BV1aa");
  // The second download starts only once the first is saved, so the history has exactly one
  // finished entry to keep when the signal comes.
  ASSERT_TRUE(spin_until([&] {
    const auto saved = saved_history(settings.history_file);
    return saved.is_array() && saved.size() == 1;
  })) << "the first download did not reach the history";
  start("https://www.bilibili.com/video/BV1bb");
  const fs::path partial = dir_ / "out" / "乙.mp4.part";
  ASSERT_TRUE(spin_until([&] { return alive(read_pid(pidfile)) && fs::exists(partial); }));
  const pid_t child = read_pid(pidfile);
  // Should the program die now, the next start would know this download's partial files.
  std::vector<download::JournalEntry> running;
  // An entry may be listed before it has any lines, so the wait is for both; running keeps the
  // last reading for the checks below.
  ASSERT_TRUE(spin_until([&] {
    running = journal_beside(settings.history_file);
    return running.size() == 1 && !running[0].lines.empty();
  })) << "the journal does not list the running download with its file";
  EXPECT_EQ(running[0].folder, (dir_ / "out").string());
  // The recorded line names the final file, 乙.mp4, not the .part file on disk; the partial's name
  // has to be derived from it.
  EXPECT_EQ(running[0].lines, std::vector<std::string>{"[download] Destination: " +
                                                       (dir_ / "out" / "乙.mp4").string()});

  ASSERT_EQ(::kill(::getpid(), GetParam().signal), 0);
  ASSERT_TRUE(spin_until([&] { return window_->closed(); }, std::chrono::seconds(60)))
      << "the window did not close after the signal";
  // Polled, as the child may be reaped a little after the window closes. The partial file gets no
  // wait of its own: it must be gone by the time the child is.
  EXPECT_TRUE(spin_until([&] { return !alive(child); })) << "yt-dlp " << child << " still runs";
  EXPECT_FALSE(fs::exists(partial)) << "the partial file stayed";
  EXPECT_TRUE(fs::exists(dir_ / "out" / "甲.mp4"));
  const auto saved = saved_history(settings.history_file);
  ASSERT_TRUE(saved.is_array());
  // Still one entry: the stopped download must not add itself to the history.
  ASSERT_EQ(saved.size(), 1u) << saved.dump();
  EXPECT_EQ(saved[0]["path"], (dir_ / "out" / "甲.mp4").string());
  EXPECT_TRUE(journal_beside(settings.history_file).empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, SignalsTest,
                         ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                           SignalCase{"Hangup", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

// The finish is in the history once yt-dlp has put the file in place, while it is still ending: a
// close then asks (the row still runs), and 取消下载并退出 keeps the finished video, once in the
// history, and stops yt-dlp.
class FinishThenQuitTest : public HostTest {};

TEST_F(FinishThenQuitTest, AQuitBeforeYtdlpHasEndedKeepsTheFinishedVideo) {
  const fs::path pidfile = dir_ / "ending.pid";
  // The moved step comes before the wait on a file that never appears, so the finish is announced
  // while the process stays alive.
  const nlohmann::json runs = {
      {"probe", {{"steps", {{{"out", "|1|1280x720|甲\n"}}}}, {"exit", 0}}},
      {"download",
       {{"steps",
         {{{"out", "[download] Destination: {dir}/甲.mp4\n"}},
          {{"create", "甲.mp4"}, {"size", 4096}},
          {{"out", "[download] 100% of 4.00KiB in 00:00:01 at 4.00KiB/s\n"}},
          {{"moved", "甲.mp4"}},
          {{"pidfile", pidfile.string()}},
          {{"wait_file", (dir_ / "never").string()}}}},
        {"exit", 0}}}};
  FakeYtdlp fake(runs);
  const Settings settings = fake.settings();
  open_window(settings);
  ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = 'BV1ab2cd3ef4';"
                                  "document.querySelector('#outdir').value = " +
                                      nlohmann::json((dir_ / "out").string()).dump() +
                                      ";"
                                      "document.querySelector('#start').click(); return 1;")
                  .ok);
  // The empty object stands in while the history has no row: its textContent is undefined, so the
  // condition is false instead of throwing.
  ASSERT_TRUE(wait_for_page("(document.querySelector('#history .item .file') || {}).textContent "
                            "=== '甲.mp4'"))
      << page_json("document.querySelector('#rows').textContent");
  const pid_t child = read_pid(pidfile);
  EXPECT_TRUE(alive(child)) << "yt-dlp had ended before the finish was shown";
  // The download counts as active until its process ends, even though its video is already in the
  // history; that is why the close below has to ask.
  EXPECT_EQ(api_->active_downloads(), 1u);
  const auto entered = saved_history(settings.history_file);
  ASSERT_TRUE(entered.is_array());
  EXPECT_EQ(entered.size(), 1u);

  // Goes through the window's ordinary close request, unlike the signal path, which calls
  // quit_without_asking() and shows no question.
  gtk_window_close(window_->window());
  ASSERT_TRUE(wait_for_page("!document.querySelector('#quit-ask').hidden"));
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#quit-go').click(); return 1;").ok);
  ASSERT_TRUE(spin_until([&] { return window_->closed(); }, std::chrono::seconds(60)))
      << "the window did not close after the quit";
  EXPECT_TRUE(spin_until([&] { return !alive(child); })) << "yt-dlp " << child << " still runs";
  EXPECT_TRUE(fs::exists(dir_ / "out" / "甲.mp4"));
  const auto saved = saved_history(settings.history_file);
  ASSERT_TRUE(saved.is_array());
  // The entry was there before the quit; a second one here would mean the quit had recorded the
  // same finish again.
  ASSERT_EQ(saved.size(), 1u) << saved.dump();
  EXPECT_EQ(saved[0]["path"], (dir_ / "out" / "甲.mp4").string());
  EXPECT_TRUE(journal_beside(settings.history_file).empty());
}

// A run that was killed left its journal and partial files: the next start removes the partial
// files it lists, keeps everything else of the folder, and says so in the page.
class LeftoversTest : public HostTest {};

TEST_F(LeftoversTest, TheNextStartRemovesTheKilledRunsPartialFilesAndSaysSo) {
  const Settings s = settings();
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  // Two partials of the journal's 乙.mp4, a partial no journal entry names, and the finished 乙.mp4
  // itself.
  for (const char* name : {"乙.mp4.part", "乙.mp4.ytdl", "mine.mp4.part", "乙.mp4"}) {
    std::ofstream(out / name) << "x";
  }
  // Written before the window opens, because the start-up reads it. From the one line naming 乙.mp4
  // follow 乙.mp4.part and 乙.mp4.ytdl, the 2 files the notice counts.
  files::replace_file_contents(
      download::journal_file_beside(s.history_file),
      download::journal_text(
          {{9, out.string(), {"[download] Destination: " + (out / "乙.mp4").string()}}}));

  open_window(s);
  EXPECT_TRUE(wait_for_page("document.querySelector('#notice-text').textContent.includes("
                            "'上次运行未正常结束，已删除它留下的 2 个未完成的文件')"))
      << page_json("document.querySelector('#notice-text').textContent");
  EXPECT_NE(page_json("document.querySelector('#notice-text').textContent")
                .find((out / "乙.mp4.part").string()),
            std::string::npos);
  EXPECT_FALSE(fs::exists(out / "乙.mp4.part"));
  EXPECT_FALSE(fs::exists(out / "乙.mp4.ytdl"));
  // The .part ending alone is no reason to delete: this file belongs to no listed download. 乙.mp4
  // stays as well, although the journal line names it.
  EXPECT_TRUE(fs::exists(out / "mine.mp4.part"));
  EXPECT_TRUE(fs::exists(out / "乙.mp4"));
  // Emptied after the cleanup, so the following start does not work through the same entry again.
  EXPECT_TRUE(journal_beside(s.history_file).empty());
}

} // namespace
} // namespace tolvane::testing_host
