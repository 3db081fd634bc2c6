// What yt-dlp prints is outside text: titles come from the site. Through the real worker, the
// real runner and the real page, with a fake yt-dlp printing the worst it could: every text is
// shown as text and nothing in it runs, endless or unterminated output is bounded, and neither a
// flood nor a hung child stops the window or the other downloads.
#include <algorithm>
#include <csignal>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host_harness.h"
#include "support/fake_ytdlp.h"
#include "text/name_bytes.h"
#include "text/unicode.h"

namespace tolvane::testing_host {
namespace {

using Json = nlohmann::json;
using testing_support::FakeYtdlp;
using namespace std::chrono_literals;

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

bool alive(pid_t pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

pid_t read_pid(const fs::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// Peak memory of this process (where the worker and its runner live), in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// Records, for every report and item the page receives, what it then shows.
constexpr const char* recorder = R"js(
  // The row the report was for: its id is the last argument.
  const part = (args, cls) => document.querySelector(
      '#rows .row[data-id="' + (args.length > 5 ? Number(args[5]) : 0) + '"] .' + cls);
  window.__seen = [];
  window.__items = [];
  window.__scripts = document.scripts.length;
  const setProgress = window.setProgress;
  const addItem = window.addItem;
  window.setProgress = function (...args) {
    setProgress.apply(this, args);
    window.tolvaneRender();
    window.__seen.push({args, phase: part(args, 'phase').textContent,
                        detail: part(args, 'detail').textContent,
                        speed: part(args, 'speed').textContent, eta: part(args, 'eta').textContent});
  };
  window.addItem = function (item) {
    addItem.apply(this, arguments);
    const file = document.querySelector('#history .item .file');
    window.__items.push({item, shown: file ? file.textContent : null});
  };
  return true;
)js";

class HostileTest : public HostTest {
protected:
  void open_with(const std::string& ytdlp, std::chrono::milliseconds probe_limit = 120s) {
    Settings s = settings();
    s.ytdlp = ytdlp;
    s.probe_limit = probe_limit;
    open_window(std::move(s));
    ASSERT_TRUE(run_in_page(view(), recorder).ok);
  }

  // Starts a download the way the page does; true when the host accepted it.
  bool start(const std::string& url) {
    const std::string out = (dir_ / "out").string();
    const ScriptResult r =
        run_in_page(view(), "return (await window.api.download(" + Json(url).dump() + ", false, " +
                                Json(out).dump() + ")).ok;");
    return r.ok && r.json == "true";
  }

  Json seen() { return Json::parse(page_json("window.__seen")); }
  Json items() { return Json::parse(page_json("window.__items")); }

  bool wait_for_report(const std::string& js_predicate, std::chrono::milliseconds limit = 60s) {
    return wait_for_page("window.__seen.some((r) => " + js_predicate + ")", limit);
  }

  // What the page shows for a text: each escaped byte of a name (text/name_bytes.h) as U+FFFD.
  static Json shown(const Json& sent) {
    const std::string& s = sent.get_ref<const std::string&>();
    std::string out;
    for (std::size_t pos = 0; pos < s.size();) {
      const char32_t c = text::next_code_point(s, pos);
      text::append_utf8(out, c >= 0x10FF80 && c <= 0x10FFFF ? U'\uFFFD' : c);
    }
    return out;
  }

  // Every report was shown exactly as it arrived, and no text turned into markup or ran.
  void expect_shown_as_text() {
    for (const Json& r : seen()) {
      const Json& args = r["args"];
      ASSERT_EQ(args.size(), 6u) << r.dump(); // the report's five values and the download's id
      EXPECT_EQ(r["phase"], shown(args[1]));
      EXPECT_EQ(r["detail"], shown(args[2]));
      EXPECT_EQ(r["speed"], args[3] == "" ? Json("—") : args[3]);
      EXPECT_EQ(r["eta"], args[4] == "" ? Json("—") : args[4]);
    }
    for (const Json& i : items()) {
      EXPECT_EQ(i["shown"], shown(i["item"]["file"]));
    }
    EXPECT_EQ(page_json("typeof window.__ran"), "\"undefined\"");
    EXPECT_EQ(page_json("document.querySelectorAll('img, [onerror], [onload]').length"), "0");
    EXPECT_EQ(page_json("document.scripts.length === window.__scripts"), "true");
    EXPECT_EQ(page_json("document.querySelectorAll("
                        "'#rows .phase *, #rows .detail *, #rows .speed *, #rows .eta *, #history "
                        ".file *').length"),
              "0");
  }

  // A page call goes to the host and comes back.
  void expect_page_call_answered() {
    const ScriptResult r =
        run_in_page(view(), "return Array.isArray(await window.api.loadHistory());");
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.json, "true");
  }

  // A fake per address keyword, so that one window can run downloads that behave differently.
  std::string dispatcher(const std::vector<std::pair<std::string, const FakeYtdlp*>>& routes) {
    const fs::path path = dir_ / "yt-dlp-dispatch";
    std::ofstream script(path);
    script << "#!/bin/sh\ncase \"$*\" in\n";
    for (const auto& [keyword, fake] : routes) {
      script << "  *" << keyword << "*) exec '" << fake->program().string() << "' \"$@\" ;;\n";
    }
    script << "esac\nexit 99\n";
    script.close();
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }
};

// ---- Titles and file names
// ------------------------------------------------------------------------

// Bytes of a literal, NULs included.
template <std::size_t N> std::string bytes(const char (&literal)[N]) {
  return std::string(literal, N - 1);
}

struct TitleCase {
  std::string name;
  std::string title_bytes; // the title as the site's text reaches the probe's output
  std::string probe_head;  // what the probe prints before it (the item's number, duration, size)
  std::string probe_tail;  // and after it
  std::string title;       // what the page must show after "📺 已找到: "
  std::string duration;
  std::string resolution;
  std::string file;          // the finished file's name on disk (bytes)
  std::string shown_file;    // the name the page must show for it
  std::string download_tail; // the last bytes of the download's output
  bool json_title = false;   // the probe prints the title as a JSON string, as yt-dlp does
};

void PrintTo(const TitleCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileTitleTest : public HostileTest, public testing::WithParamInterface<TitleCase> {};

TEST_P(HostileTitleTest, IsShownAsTextAndRunsNothing) {
  const TitleCase& c = GetParam();
  const FakeYtdlp fake(Json{
      {"probe",
       {{"steps",
         {{{"out_hex",
            hex(c.probe_head + (c.json_title ? Json(c.title_bytes).dump() : c.title_bytes) +
                c.probe_tail)}}}}}},
      {"download",
       {{"steps",
         {{{"out_hex", hex("[download] Destination: /nowhere/" + c.title_bytes + ".mp4\n" +
                           "[download]  50.0% of 1.00MiB at 1.00MiB/s ETA 00:01\n")}},
          // Named by the merge where its name is text; one that is not is found as the new
          // file of the folder named after the title.
          {{"create_hex", hex(c.file)}, {"size", 1048576}},
          {{"out_hex", hex("[Merger] Merging formats into \"" + (dir_ / "out" / c.file).string() +
                           "\"\n" + c.download_tail)}}}}}}});
  fs::create_directories(dir_ / "out");
  open_with(fake.program().string());
  ASSERT_TRUE(start("https://www.bilibili.com/video/BV1ab2cd3ef4"));
  ASSERT_TRUE(wait_for_page("window.__items.length === 1"));

  const Json reports = seen();
  const auto found = std::find_if(reports.begin(), reports.end(), [](const Json& r) {
    return r["args"][1].get<std::string>().starts_with("📺");
  });
  ASSERT_NE(found, reports.end());
  EXPECT_EQ((*found)["args"][1], "📺 已找到: " + c.title);
  EXPECT_EQ((*found)["args"][2], "时长 " + c.duration + "s · 清晰度 " + c.resolution);
  EXPECT_EQ(reports.back()["args"][1], "✅ 下载完成");
  // The host sends a name that is not UTF-8 escaped, the page shows it readably.
  const std::string sent_file = text::escape_name_bytes(c.file);
  EXPECT_EQ(reports.back()["args"][2], sent_file + " · 1.0 MB");
  EXPECT_EQ(items()[0]["item"]["file"], sent_file);
  EXPECT_EQ(shown(sent_file), c.shown_file);
  expect_shown_as_text();
  // The page kept the name through its own save, and a page call still comes back.
  EXPECT_EQ(page_json("(async () => (await window.api.loadHistory())[0].file)()"),
            Json(sent_file).dump());
}

std::string long_title() {
  std::string t;
  for (int i = 0; i < 1000; ++i) {
    t += "標<i>'\"\\😀x\u2028"; // ten characters
  }
  return t;
}

const std::string markup = "<img src=x onerror=\"window.__ran=1\"><script>window.__ran=2</script>"
                           "<b>粗</b><svg onload=\"window.__ran=3\">";
const std::string quotes =
    "It's \"x\" \\ \\\\ \\' \\\" \\n \\x41 \\u0041 ${window.__ran=5} `');window.__ran=6;('";

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileTitleTest,
    testing::Values(
        TitleCase{"markup_and_script", markup, "|12|1920x1080|", "\n", markup, "12", "1920x1080",
                  "<img src=x onerror=window.__ran=4>.mp4",
                  "<img src=x onerror=window.__ran=4>.mp4", ""},
        TitleCase{"quotes_and_backslashes", quotes, "|3|?|", "\n", quotes, "3", "?",
                  "It's \"x\" ');window.__ran=7;('.mp4", "It's \"x\" ');window.__ran=7;('.mp4", ""},
        // NUL, C0 and C1 controls, an escape sequence, format characters, a line break: in the
        // probe's JSON string, as yt-dlp writes a title.
        TitleCase{"separators_and_controls",
                  bytes("a\u2028b\u2029c\0d\x01\x07\x1b[31me\x7f\u0085f\u200b\ufeffg\th\rj"),
                  "|0|1x1|", "\n",
                  bytes("a\u2028b\u2029c\0d\x01\x07\x1b[31me\x7f\u0085f\u200b\ufeffg\th\rj"), "0",
                  "1x1",
                  "a\u2028b\x01"
                  "c\x1f.mp4",
                  "a\u2028b\x01"
                  "c\x1f.mp4",
                  "", true},
        // Bytes that are not UTF-8 are dropped; both outputs stop inside a character. A file name
        // on disk that is not UTF-8 shows its bad byte as U+FFFD.
        TitleCase{"invalid_and_cut_utf8", "坏\xff\xfe字\xc0\xaf节\xed\xa0\x80!", "|5|4k|",
                  "\xe4\xb8", "坏字节!", "5", "4k", "坏字节\xff.mp4", "坏字节\uFFFD.mp4",
                  "[download] Destination: /nowhere/end\xe4\xb8"},
        TitleCase{"emoji", "😀👨‍👩‍👧‍👦🇨🇳𠀀 ⬇️ 🎵", "|60|640x360|",
                  "\n", "😀👨‍👩‍👧‍👦🇨🇳𠀀 ⬇️ 🎵", "60", "640x360",
                  "😀🇨🇳.mp4", "😀🇨🇳.mp4", ""},
        TitleCase{"ten_thousand_characters", long_title(), "|7|7x7|", "\n", long_title(), "7",
                  "7x7", "long.mp4", "long.mp4", ""}),
    [](const auto& info) { return info.param.name; });

// ---- Output without end, without line breaks, without an end of its child
// -------------------------

TEST_F(HostileTest, MegabyteLinesWithoutBreaksPassThrough) {
  const std::string mebibyte(std::size_t{1} << 20, 'x');
  const std::string long_name = repeat("名<b>", (std::size_t{1} << 20) / 6);
  const FakeYtdlp fake(
      Json{{"probe", {{"steps", {{{"out", "|1|1x1|T\n"}}}}}},
           {"download",
            {{"steps",
              {{{"out", mebibyte + "\n"}},
               {{"out", "[download] Destination: /nowhere/" + long_name + "\n"}},
               {{"out", "[download]  42.0% of 1.00MiB at 1.00MiB/s ETA 00:01 " + mebibyte + "\n"}},
               {{"create", "T.mp4"}, {"size", 1024}},
               {{"out", mebibyte}}}}}}});
  open_with(fake.program().string());
  ASSERT_TRUE(start("https://www.bilibili.com/video/BV1ab2cd3ef4"));
  ASSERT_TRUE(wait_for_page("window.__items.length === 1"));

  EXPECT_EQ(page_json("window.__seen.some((r) => r.args[2] === '正在下载视频流: ' + " +
                      Json(long_name).dump() + ")"),
            "true");
  EXPECT_EQ(page_json("window.__seen.some((r) => r.args[0] === 5 + 42 * 0.45 && "
                      "r.args[3] === '1.00MiB/s' && r.args[4] === '00:01')"),
            "true");
  EXPECT_EQ(items()[0]["item"]["file"], "T.mp4");
  expect_shown_as_text();
  expect_page_call_answered();
}

// The runner keeps the start and the end of a probe's output (1 MiB and 8 KiB) and kills the probe
// at its limit; the rest is read and dropped.
TEST_F(HostileTest, EndlessProbeIsKilledAtItsLimitWithBoundedMemory) {
  const fs::path pidfile = dir_ / "probe.pid";
  const FakeYtdlp fake(
      Json{{"probe", {{"steps", {{{"pidfile", pidfile.string()}}, {{"flood", "both"}}}}}}});
  open_with(fake.program().string(), 3s);
  // Peak memory from here on (the kernel resets VmHWM on "5").
  std::ofstream("/proc/self/clear_refs") << "5";
  const long peak_before = peak_kib();

  ASSERT_TRUE(start("https://www.bilibili.com/video/BV1ab2cd3ef4"));
  ASSERT_TRUE(spin_until([&] { return read_pid(pidfile) > 0; }));
  const pid_t probe = read_pid(pidfile);
  expect_page_call_answered();
  EXPECT_TRUE(alive(probe)) << "the call should have come back while the probe floods";

  ASSERT_TRUE(wait_for_report("r.args[0] === 0"));
  const Json last = seen().back()["args"];
  EXPECT_EQ(last[1], "❌ 异常");
  EXPECT_NE(last[2].get<std::string>().find("超时"), std::string::npos) << last[2];
  EXPECT_FALSE(alive(probe));
  const long grown_kib = peak_kib() - peak_before;
  EXPECT_LT(grown_kib, 64 * 1024) << "peak memory grew by " << grown_kib << " KiB";
  RecordProperty("peak_growth_kib", std::to_string(grown_kib));
  expect_page_call_answered();
}

// A child that closes its output and goes on: its worker waits for it, as for any download; the
// window and the other downloads are not held up.
TEST_F(HostileTest, ChildThatClosesItsOutputHoldsOnlyItsOwnWorker) {
  const fs::path pidfile = dir_ / "hung.pid";
  const FakeYtdlp hung(
      Json{{"probe", {{"steps", {{{"out", "|1|1x1|挂起\n"}}}}}},
           {"download",
            {{"steps",
              {{{"out", "[download] Destination: {dir}/hung.mp4\n[download]  10.0% of 1.00MiB\n"}},
               {{"pidfile", pidfile.string()}},
               {{"close", true}},
               {{"sleep", 600}}}}}}});
  const FakeYtdlp fine(
      Json{{"probe", {{"steps", {{{"out", "|2|2x2|正常\n"}}}}}},
           {"download",
            {{"steps",
              {{{"out", "[download] Destination: {dir}/fine.mp4\n[download] 100% of 1.00MiB\n"}},
               {{"create", "fine.mp4"}, {"size", 2048}}}}}}});
  open_with(dispatcher({{"hung", &hung}, {"fine", &fine}}));

  ASSERT_TRUE(start("https://example.invalid/hung"));
  ASSERT_TRUE(wait_for_report("r.args[0] === 5 + 10 * 0.45"));
  ASSERT_TRUE(spin_until([&] { return read_pid(pidfile) > 0; }));
  const pid_t child = read_pid(pidfile);

  ASSERT_TRUE(start("https://example.invalid/fine"));
  ASSERT_TRUE(wait_for_page("window.__items.length === 1"));
  EXPECT_EQ(items()[0]["item"]["file"], "fine.mp4");
  expect_page_call_answered();
  EXPECT_TRUE(alive(child));
  // The hung download has said nothing since its child closed its output.
  EXPECT_EQ(page_json("window.__seen.filter((r) => r.args[0] === 0 || r.args[0] === 100).length"),
            "1");

  // Once the child ends, its worker goes on: a killed download is a failed one.
  ::kill(child, SIGKILL);
  ASSERT_TRUE(wait_for_report("r.args[1] === '❌ 下载失败'"));
  expect_shown_as_text();
}

} // namespace
} // namespace tolvane::testing_host
