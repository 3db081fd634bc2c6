// The figures that need the real worker and the real window: the report flood and the download
// overhead. Like the host tests, this program builds the real Api and app::MainWindow with the real
// page itself, so that it can watch both ends. bench/whole_program.py runs it and does the sums.
//
//   worker_figures flood UI_HTML YTDLP WORKDIR LINES
//       The page asks for a download (window.api.download, as a click would); YTDLP is
//       bench/flood_ytdlp.py behind a wrapper. The page's setProgress is wrapped to count the
//       flood's reports that reach it and check that they never go backwards and that the last
//       one arrives (a page that falls behind gets the newest report in place of older ones).
//       Every 50 ms the host makes a page call (window.api.loadHistory) and times its answer.
//       Prints JSON: when the page showed the last report, the counts, and the answers'
//       latencies.
//   worker_figures download UI_HTML YTDLP WORKDIR ADDRESS
//       download::_worker on a thread of its own with the real yt-dlp, the reports going to the
//       page through the program's sink. Prints JSON: when the reports before and after each child
//       were handed to the page.
//   worker_figures cpu UI_HTML YTDLP WORKDIR COUNT SECONDS
//       The page asks for COUNT downloads at once (YTDLP is bench/paced_ytdlp.py behind a
//       wrapper, reporting at a steady rate or not at all). Once every row runs and 5 s have
//       passed (the page's start-up animations over), the CPU time of this (the UI) process and of
//       the WebKit processes below it is taken over SECONDS of the main loop running. Prints JSON:
//       cores used by each.
//   worker_figures finish UI_HTML HISTORY ROUNDS
//       The program with the history file HISTORY; once the page has the whole list, ROUNDS
//       finishes one after the other through the program's sink (the host's store writes the
//       entry, then the page hears addItem). The page's addItem is wrapped to time its work: the
//       call with the layout it needs (forced at its end), and up to the frame after it (which
//       includes waiting for that frame). Prints JSON: those times in milliseconds, and the
//       host's time from the finish to the entry on disk.
//   worker_figures busy UI_HTML WORKDIR ENTRIES
//       A history of ENTRIES entries beside the window; once the page shows it, a finish comes as
//       a worker's does (the host records it, then tells the page with addItem). The page's main
//       thread is watched by a task that posts itself over and over (a MessageChannel, so no
//       timer clamping): every gap of more than 1 ms between two of its turns is time the page
//       was busy with something else (the page's clock has a resolution of 1 ms). Prints JSON:
//       the busy time and the longest gap in 2.9 s before the finish (nothing happening: the
//       floor) and in 2.9 s after it, addItem's own time and when the new row was on screen.
//   worker_figures command YTDLP OUTDIR ADDRESS
//       Prints the command the worker runs for an address as it is (its one run, which names the
//       item and downloads it), as a JSON array, to run it alone.
// Times are CLOCK_MONOTONIC nanoseconds, comparable with Python's time.monotonic_ns().
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "app/window.h"
#include "bridge/api.h"
#include "bridge/desktop.h"
#include "bridge/page_channel.h"
#include "bridge/page_functions.h"
#include "bridge/page_reports.h"
#include "download/commands.h"
#include "download/worker.h"
#include "support/no_desktop.h"

namespace {

using namespace tolvane;
using Json = nlohmann::ordered_json;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

bool spin_until(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

// Runs body as an async function in the page; done gets the result as JSON ("" on failure) and
// the time its answer reached this process.
void call_page(WebKitWebView* view, const std::string& body,
               std::function<void(std::string, long long)> done) {
  auto* callback = new std::function<void(std::string, long long)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        const long long at = now_ns();
        auto* cb = static_cast<std::function<void(std::string, long long)>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), res, &error);
        std::string json;
        if (value != nullptr) {
          char* text = jsc_value_to_json(value, 0);
          json = text != nullptr ? text : "null";
          g_free(text);
          g_object_unref(value);
        }
        g_clear_error(&error);
        (*cb)(json, at);
        delete cb;
      },
      callback);
}

std::string page_value(WebKitWebView* view, const std::string& body) {
  bool done = false;
  std::string out;
  call_page(view, body, [&](std::string json, long long) {
    out = std::move(json);
    done = true;
  });
  spin_until([&] { return done; }, std::chrono::seconds(60));
  return out;
}

using testing_support::NoDesktop;

// Passes every call on to the window, noting when the worker handed over the reports that mark
// its steps and how the flood's reports came.
class TimingChannel final : public bridge::PageChannel {
public:
  explicit TimingChannel(bridge::PageChannel& next) : next_(next) {}

  void evaluate(std::string script) override {
    note(script);
    next_.evaluate(std::move(script));
  }

  // The program's report sink marks the flood's reports replaceable itself; a report with a rate
  // that came as an ordinary call is counted, so that the figure shows it if that ever changes.
  void evaluate_call(std::string call_text, std::size_t name_length) override {
    note(call_text);
    if (is_rate_report(call_text)) {
      came_ordinary_.fetch_add(1);
    }
    next_.evaluate_call(std::move(call_text), name_length);
  }

  void evaluate_replaceable_call(std::string call_text, std::size_t name_length,
                                 std::uint64_t key) override {
    note(call_text);
    came_replaceable_.fetch_add(1);
    next_.evaluate_replaceable_call(std::move(call_text), name_length, key);
  }

  // Steps (what note() looks for) are never replaceable: these are the flood's reports, passed
  // on unwritten as they came.
  void evaluate_replaceable_writer(CallWriter write, std::size_t name_length,
                                   std::uint64_t key) override {
    mark_once("byte progress"); // the first percentage of the bytes on its way to the page
    came_replaceable_.fetch_add(1);
    next_.evaluate_replaceable_writer(std::move(write), name_length, key);
  }

  Json marks() const {
    std::lock_guard lock(mutex_);
    return marks_;
  }

  Json counts() const {
    return {{"replaceable_from_the_sink", came_replaceable_.load()},
            {"rate_reports_as_ordinary_calls", came_ordinary_.load()}};
  }

private:
  static bool is_rate_report(const std::string& call) {
    return call.starts_with("setProgress(") && call.find("iB/s") != std::string::npos;
  }

  void mark_once(const char* mark) {
    const long long at = now_ns();
    std::lock_guard lock(mutex_);
    if (!marks_.contains(mark)) {
      marks_[mark] = at;
    }
  }

  // Reports with a transfer rate are the flood itself: nothing to note there.
  void note(const std::string& script) {
    if (script.find("iB/s") != std::string::npos) {
      return;
    }
    const long long at = now_ns();
    for (const char* mark : {"🔍 正在解析视频信息", "📺 已找到", "正在调用 yt-dlp 下载", "✅ 验证文件",
                             "✅ 下载完成", "addItem(", "❌"}) {
      if (script.find(mark) != std::string::npos) {
        std::lock_guard lock(mutex_);
        if (!marks_.contains(mark)) {
          marks_[mark] = at;
        }
      }
    }
  }

  bridge::PageChannel& next_;
  mutable std::mutex mutex_;
  Json marks_ = Json::object();
  std::atomic<long long> came_replaceable_{0};
  std::atomic<long long> came_ordinary_{0};
};

struct Host {
  NoDesktop desktop;
  Api* api = nullptr;
  app::MainWindow* window = nullptr;

  Host(const std::string& ui, const Settings& settings) {
    // Never destroyed: a detached worker may still be on its way out when main returns.
    api = new Api(settings, desktop);
    window = new app::MainWindow(*api, app::WindowOptions{ui, "", nullptr});
    spin_until(
        [&] {
          return !webkit_web_view_is_loading(window->view()) &&
                 webkit_web_view_get_estimated_load_progress(window->view()) >= 1.0;
        },
        std::chrono::seconds(60));
    spin_until(
        [&] { return page_value(view(), "return typeof window.setProgress;") == "\"function\""; },
        std::chrono::seconds(60));
  }

  WebKitWebView* view() const { return window->view(); }
};

Settings settings_in(const std::string& ytdlp, const std::filesystem::path& work) {
  Settings s;
  s.ytdlp = ytdlp;
  s.default_out = (work / "out").string();
  s.site_host = "www.bilibili.com";
  s.history_file = (work / "history.json").string(); // not there: loadHistory answers []
  return s;
}

// Counts the flood's reports that reach the page (the ones whose speed is "n.00KiB/s"), checks
// that n never goes backwards, and keeps the last phase shown; once the last report is in,
// resolves __floodReached at once and __floodShown after the frame that drew it.
constexpr const char* flood_watch = R"js(
  const want = %LINES%;
  const state = { count: 0, last: 0, disorder: 0, calls: 0, phase: null };
  let reached, shown;
  window.__floodReached = new Promise((resolve) => { reached = resolve; });
  window.__floodShown = new Promise((resolve) => { shown = resolve; });
  window.__floodState = state;
  const original = window.setProgress;
  window.setProgress = function (...args) {
    const [, phase, , speed] = args;
    state.calls++;
    state.phase = phase;
    if (typeof speed === 'string' && speed.endsWith('.00KiB/s')) {
      const n = parseInt(speed, 10);
      state.count++;
      if (n <= state.last) state.disorder++;
      state.last = n;
      if (n === want) {
        reached(true);
        requestAnimationFrame(() => setTimeout(() => shown(true), 0));
      }
    }
    return original(...args);
  };
  return true;
)js";

int flood(const std::string& ui, const std::string& ytdlp, const std::filesystem::path& work,
          int lines) {
  Host host(ui, settings_in(ytdlp, work));
  static TimingChannel* channel = new TimingChannel(host.window->channel());
  host.api->attach_page(*channel);
  std::string watch = flood_watch;
  watch.replace(watch.find("%LINES%"), 7, std::to_string(lines));
  page_value(host.view(), watch);

  long long reached_at = 0;
  call_page(host.view(), "return await window.__floodReached;",
            [&](std::string, long long at) { reached_at = at; });
  bool shown = false;
  long long shown_at = 0;
  call_page(host.view(), "return await window.__floodShown;", [&](std::string, long long at) {
    shown = true;
    shown_at = at;
  });

  // The page's own request, as the start button makes it.
  const long long requested_at = now_ns();
  const std::string started =
      page_value(host.view(), "return await window.api.download('BV1ab2cd3ef4', false, " +
                                  Json((work / "out").string()).dump() + ");");

  // A page call every 50 ms for as long as the flood lasts, timed from the moment it was asked
  // for on another thread (as input would queue up) to the moment its answer came back, so that
  // a busy main loop counts as well as a busy page.
  struct PageCall {
    long long sent = 0;
    long long answered = 0;
  };
  static std::vector<PageCall> calls(20000);
  static std::atomic<std::size_t> asked{0};
  static WebKitWebView* view = host.view();
  std::atomic<bool> stop{false};
  std::thread asker([&stop] {
    while (!stop.load() && asked.load() < calls.size()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::size_t index = asked.load();
      calls[index].sent = now_ns();
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            const auto index = reinterpret_cast<std::size_t>(data);
            call_page(view, "return await window.api.loadHistory().then(() => 1);",
                      [index](std::string, long long at) { calls[index].answered = at; });
            return G_SOURCE_REMOVE;
          },
          reinterpret_cast<gpointer>(index), nullptr);
      asked.store(index + 1);
    }
  });

  const bool ok = spin_until([&] { return shown; }, std::chrono::seconds(300));
  stop.store(true);
  asker.join();
  // Let the calls still on their way come back.
  spin_until(
      [&] {
        for (std::size_t i = 0; i < asked.load(); ++i) {
          if (calls[i].answered == 0) {
            return false;
          }
        }
        return true;
      },
      std::chrono::seconds(30));
  spin_until(
      [&] {
        return page_value(host.view(), "return window.__floodState.phase;").find("下载完成") !=
               std::string::npos;
      },
      std::chrono::seconds(30));
  const std::string state = page_value(host.view(), "return window.__floodState;");
  const std::string phase = page_value(host.view(), "return window.__floodState.phase;");

  Json latencies = Json::array();
  for (std::size_t i = 0; i < asked.load(); ++i) {
    latencies.push_back({{"sent", calls[i].sent}, {"answered", calls[i].answered}});
  }
  Json out = {{"ok", ok},
              {"start_result", Json::parse(started.empty() ? "null" : started)},
              {"requested_ns", requested_at},
              {"reached_ns", reached_at},
              {"shown_ns", shown_at},
              {"page_state", Json::parse(state.empty() ? "null" : state)},
              {"final_phase", Json::parse(phase.empty() ? "null" : phase)},
              {"marks", channel->marks()},
              {"reports", channel->counts()},
              {"page_calls", latencies}};
  std::cout << out.dump() << std::endl;
  return ok ? 0 : 1;
}

int download_figure(const std::string& ui, const std::string& ytdlp,
                    const std::filesystem::path& work, const std::string& address) {
  Host host(ui, settings_in(ytdlp, work));
  static TimingChannel* channel = new TimingChannel(host.window->channel());
  host.api->attach_page(*channel);
  const Settings settings = host.api->settings();
  const std::string outdir = (work / "out").string();
  std::filesystem::create_directories(outdir);
  const long long started_at = now_ns();
  // The program's own sink for one download, reporting through the Api into the channel above.
  static bridge::PageReports* reports = new bridge::PageReports(*host.api, 1);
  std::thread(&download::_worker, settings, address, outdir, false, std::ref(*reports)).detach();
  const bool ok = spin_until(
      [&] {
        const Json marks = channel->marks();
        return marks.contains("✅ 下载完成") || marks.contains("❌");
      },
      std::chrono::seconds(300));
  const Json out = {{"ok", ok}, {"started_ns", started_at}, {"marks", channel->marks()}};
  std::cout << out.dump() << std::endl;
  return ok ? 0 : 1;
}

// User and system clock ticks of a process so far (its /proc stat's fields 14 and 15).
long long cpu_ticks(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0;
  long long stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) {
      utime = std::stoll(field);
    } else if (i == 15) {
      stime = std::stoll(field);
    }
  }
  return utime + stime;
}

// The WebKit processes this one started (web, network), by their /proc stat.
std::vector<std::string> webkit_children() {
  std::vector<std::string> out;
  const std::string parent = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue; // not a process
    }
    const std::string stat = entry.path().string() + "/stat";
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos) {
      continue;
    }
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    std::string ppid;
    rest >> state >> ppid;
    if (ppid == parent && text.compare(open + 1, 6, "WebKit") == 0) {
      out.push_back(stat);
    }
  }
  return out;
}

void run_main_loop_for(std::chrono::milliseconds span) {
  const auto until = std::chrono::steady_clock::now() + span;
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::seconds(600));
}

int cpu_figure(const std::string& ui, const std::string& ytdlp, const std::filesystem::path& work,
               int count, double seconds) {
  Host host(ui, settings_in(ytdlp, work));
  host.api->attach_page(host.window->channel());
  page_value(host.view(), "return await window.api.setMaxParallel(8);");
  for (int i = 0; i < count; ++i) {
    // Ten characters after BV1: distinct addresses, so that none is refused as a repeat.
    const std::string id = "BV1aa" + std::to_string(10000 + i) + "aa";
    page_value(host.view(), "return await window.api.download(" + Json(id).dump() + ", false, " +
                                Json((work / "out").string()).dump() + ");");
  }
  const bool running =
      spin_until([&] { return host.api->active_downloads() == static_cast<std::size_t>(count); },
                 std::chrono::seconds(60));
  // The probes over, the first reports drawn and the status dot's few pulses after the rows
  // started (4.2 s) over before the span starts: the figure is the steady state.
  run_main_loop_for(std::chrono::seconds(5));
  const std::vector<std::string> children = webkit_children();
  const auto sum_children = [&] {
    long long ticks = 0;
    for (const std::string& stat : children) {
      ticks += cpu_ticks(stat);
    }
    return ticks;
  };
  const long long ui_before = cpu_ticks("/proc/self/stat");
  const long long web_before = sum_children();
  const long long start = now_ns();
  run_main_loop_for(std::chrono::milliseconds(static_cast<long long>(seconds * 1000)));
  const double span = static_cast<double>(now_ns() - start) / 1e9;
  const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double ui_cores =
      static_cast<double>(cpu_ticks("/proc/self/stat") - ui_before) / tick / span;
  const double web_cores = static_cast<double>(sum_children() - web_before) / tick / span;
  // What the rows show at the end: that the reports did arrive and were drawn.
  const std::string shown =
      page_value(host.view(), "return [...document.querySelectorAll('#rows .row')].map((r) => "
                              "r.dataset.state + ' ' + r.querySelector('.pct').textContent);");
  const Json out = {{"downloads", count},
                    {"rows", Json::parse(shown.empty() ? "null" : shown)},
                    {"all_running", running},
                    {"span_s", span},
                    {"webkit_processes", children.size()},
                    {"ui_cores", ui_cores},
                    {"web_cores", web_cores}};
  std::cout << out.dump() << std::endl;
  host.api->quit();
  return running ? 0 : 1;
}

constexpr const char* finish_watch = R"js(
window.__finishTimes = [];
const original = window.addItem;
window.addItem = function (item, id) {
  const began = performance.now();
  original(item, id);
  void document.body.offsetHeight;
  const laid = performance.now();
  requestAnimationFrame(() => setTimeout(() => {
    window.__finishTimes.push({ call_ms: laid - began, to_frame_ms: performance.now() - began });
  }, 0));
};
return true;
)js";

int finish_figure(const std::string& ui, const std::filesystem::path& history, int rounds) {
  Settings settings = settings_in("/nonexistent-yt-dlp", history.parent_path());
  settings.history_file = history.string();
  Host host(ui, settings);
  host.api->attach_page(host.window->channel());
  // The whole list is there once the count says so and 清空 may be used.
  const bool loaded = spin_until(
      [&] {
        return page_value(host.view(), "return !document.getElementById('clear').disabled && "
                                       "document.getElementById('count').textContent;") != "false";
      },
      std::chrono::seconds(120));
  page_value(host.view(), finish_watch);
  static bridge::PageReports* reports = new bridge::PageReports(*host.api, 1);
  Json on_disk_ms = Json::array();
  bool ok = loaded;
  for (int i = 0; ok && i < rounds; ++i) {
    const std::string folder = (history.parent_path() / "out").string();
    const std::string file = "新下载 " + std::to_string(i) + ".mp4";
    const DownloadItem item{file, "12.3 MB", "21:30:00", folder, folder + "/" + file};
    long long began = 0;
    long long ended = 0;
    // From the worker's thread, as a download's finish comes.
    std::thread([&] {
      began = now_ns();
      reports->finished(item);
      ended = now_ns();
    }).join();
    on_disk_ms.push_back(static_cast<double>(ended - began) / 1e6);
    ok = spin_until(
        [&] {
          return page_value(host.view(), "return window.__finishTimes.length;") ==
                 std::to_string(i + 1);
        },
        std::chrono::seconds(60));
  }
  const std::string times = page_value(host.view(), "return window.__finishTimes;");
  const std::string count =
      page_value(host.view(), "return Number(document.getElementById('count').textContent);");
  const Json out = {{"ok", ok},
                    {"entries_shown", Json::parse(count.empty() ? "null" : count)},
                    {"page", Json::parse(times.empty() ? "null" : times)},
                    {"host_finish_ms", on_disk_ms}};
  std::cout << out.dump() << std::endl;
  return ok ? 0 : 1;
}

} // namespace

// The page's main thread watched from inside it: see the busy figure above.
constexpr const char* busy_watch = R"js(
  const turns = [];
  const channel = new MessageChannel();
  let watching = true;
  channel.port1.onmessage = () => {
    turns.push(performance.now());
    if (watching) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  const addItem = window.addItem;
  window.__finish = { added: 0, own: 0, shown: 0 };
  window.addItem = function (...args) {
    const t = performance.now();
    addItem.apply(this, args);
    window.__finish.added = t;
    window.__finish.own = performance.now() - t;
    const look = () => {
      const f = document.querySelector('#history .item .file');
      if (f && f.textContent === args[0].file) window.__finish.shown = performance.now() - t;
      else requestAnimationFrame(look);
    };
    look();
  };
  // Busy time and the longest gap between from and to (performance.now() times).
  const busyBetween = (from, to) => {
    let busy = 0, longest = 0;
    for (let i = 1; i < turns.length; i++) {
      if (turns[i] < from || turns[i - 1] > to) continue;
      const gap = Math.min(turns[i], to) - Math.max(turns[i - 1], from);
      if (gap > 1) { busy += gap; longest = Math.max(longest, gap); }
    }
    return { busy_ms: busy, longest_ms: longest };
  };
  window.__watchStarted = performance.now();
  window.__busyAfterFinish = (span) => {
    watching = false;
    const from = window.__finish.added;
    return { before_finish: busyBetween(from - span, from), after_finish: busyBetween(from, from + span),
             add_item_ms: window.__finish.own, row_shown_ms: window.__finish.shown };
  };
  return true;
)js";

int busy_figure(const std::string& ui, const std::filesystem::path& work, int entries) {
  std::filesystem::create_directories(work);
  Json stored = Json::array();
  for (int i = 0; i < entries; ++i) {
    const std::string file = "第" + std::to_string(i) + "集 历史记录里的一个视频.mp4";
    stored.push_back({{"file", file},
                      {"size", std::to_string(10 + i % 900) + ".0 MB"},
                      {"time", "12:00:00"},
                      {"folder", (work / "out").string()},
                      {"path", (work / "out" / file).string()},
                      {"kind", "mp4"},
                      {"date", "2026-12-21"}});
  }
  std::ofstream(work / "history.json") << stored.dump(1);
  Host host(ui, settings_in("", work));
  host.api->attach_page(host.window->channel());
  spin_until(
      [&] {
        return page_value(host.view(), "return document.getElementById('count').textContent;") ==
               Json(std::to_string(entries)).dump();
      },
      std::chrono::seconds(120));
  // The page settled: its start-up work over.
  const auto settle_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  spin_until([&] { return std::chrono::steady_clock::now() >= settle_until; },
             std::chrono::seconds(5));
  page_value(host.view(), busy_watch);
  // The same span with nothing happening first: the floor the finish's span is read against.
  const auto quiet_until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  spin_until([&] { return std::chrono::steady_clock::now() >= quiet_until; },
             std::chrono::seconds(5));
  const DownloadItem item{"刚刚完成.mp4", "1.0 MB", "12:30:00", (work / "out").string(),
                          (work / "out" / "刚刚完成.mp4").string()};
  host.api->record_finish(item, false);
  host.api->_js(bridge::page::addItem, {item});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  spin_until([&] { return std::chrono::steady_clock::now() >= until; }, std::chrono::seconds(5));
  const std::string figures = page_value(host.view(), "return window.__busyAfterFinish(2900);");
  Json out = Json::parse(figures.empty() ? "null" : figures);
  std::cout << Json{{"figure", "busy"}, {"entries", entries}, {"page", out}}.dump() << std::endl;
  return out.is_object() ? 0 : 1;
}

// A figure that needs the page: the engine set up as the program ships it, then the figure, then
// the end without waiting (workers may still be on their way out).
int with_page_engine(const std::function<int()>& figure) {
  tolvane::app::prepare_page_engine();
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "worker_figures: cannot open a display\n";
    return 1;
  }
  const int status = figure();
  std::fflush(nullptr);
  _exit(status);
}

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "command") {
    const auto argv_list = tolvane::download::naming_download_command(
        args[1], tolvane::download::output_argument(args[2]), args[3], false, {}, 0, true);
    std::cout << Json(argv_list).dump() << std::endl;
    return 0;
  }
  if (args.size() == 4 && args[0] == "finish") {
    return with_page_engine([&] { return finish_figure(args[1], args[2], std::stoi(args[3])); });
  }
  if (args.size() == 6 && args[0] == "cpu") {
    return with_page_engine([&] {
      return cpu_figure(args[1], args[2], args[3], std::stoi(args[4]), std::stod(args[5]));
    });
  }
  if (args.size() == 4 && args[0] == "busy") {
    return with_page_engine([&] { return busy_figure(args[1], args[2], std::stoi(args[3])); });
  }
  if (args.size() != 5 || (args[0] != "flood" && args[0] != "download")) {
    std::cerr << "usage: worker_figures flood UI_HTML YTDLP WORKDIR LINES\n"
                 "       worker_figures download UI_HTML YTDLP WORKDIR ADDRESS\n"
                 "       worker_figures cpu UI_HTML YTDLP WORKDIR COUNT SECONDS\n"
                 "       worker_figures finish UI_HTML HISTORY ROUNDS\n"
                 "       worker_figures busy UI_HTML WORKDIR ENTRIES\n"
                 "       worker_figures command YTDLP OUTDIR ADDRESS\n";
    return 2;
  }
  return with_page_engine([&] {
    return args[0] == "flood" ? flood(args[1], args[2], args[3], std::stoi(args[4]))
                              : download_figure(args[1], args[2], args[3], args[4]);
  });
}
