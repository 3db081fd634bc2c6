// Test support for the worker: a recording page channel, an Api that reports into one, and a
// scripted fake yt-dlp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/api.h"
#include "bridge/page_channel.h"
#include "bridge/page_reports.h"
#include "bridge/script_call.h"
#include "support/no_desktop.h"
#include "support/temp_dir.h"
#include "support/test_os.h"
#include "text/path_utf8.h"

namespace tolvane::testing_support {

namespace fs = std::filesystem;

struct Call {
  std::thread::id thread;
  std::string text;
};

// Records every script text the host sends, with the thread that sent it.
class RecordingChannel final : public bridge::PageChannel {
public:
  void evaluate(std::string script) override {
    // Notified with the lock held: a waiter that sees this call may destroy the recorder as soon
    // as it has the lock, and the sender touches nothing of it after letting go.
    std::lock_guard lock(mutex_);
    calls_.push_back({std::this_thread::get_id(), std::move(script)});
    changed_.notify_all();
  }

  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // The texts, with the clock time inside addItem calls written as {time}.
  std::vector<std::string> texts() const {
    static const std::regex clock("'[0-9]{2}:[0-9]{2}:[0-9]{2}'");
    std::vector<std::string> out;
    for (const auto& call : calls()) {
      out.push_back(call.text.starts_with("addItem(")
                        ? std::regex_replace(call.text, clock, "'{time}'",
                                             std::regex_constants::format_first_only)
                        : call.text);
    }
    return out;
  }

  // The same without the row's states (setRowState): what a download's reports say.
  std::vector<std::string> report_texts() const {
    std::vector<std::string> out = texts();
    std::erase_if(out, [](const std::string& text) { return text.starts_with("setRowState("); });
    return out;
  }

  // Waits (at most deadline) until done holds for the calls so far.
  bool wait_for(const std::function<bool(const std::vector<Call>&)>& done,
                std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return done(calls_); });
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// The id of the one download a RecordedPage's sink reports.
inline constexpr long long recorded_id = 1;

// An Api whose page is a RecordingChannel, and the program's own sink for one download over it:
// what a worker reports arrives in channel exactly as the page would receive it.
// Without a history file of their own, its finishes are recorded in a folder of its own.
struct RecordedPage {
  explicit RecordedPage(Settings settings = {})
      : api(with_history_file(std::move(settings), history_dir), desktop) {
    api.attach_page(channel);
  }

  static Settings with_history_file(Settings settings, const TempDir& dir) {
    if (settings.history_file.empty()) {
      settings.history_file = dir.utf8("history.json");
    }
    return settings;
  }

  TempDir history_dir{"tolvane-recorded"};
  RecordingChannel channel;
  NoDesktop desktop;
  Api api;
  bridge::PageReports reports{api, recorded_id};
};

// The calls a RecordedPage's sink sends, with its download's id last.
inline std::string progress(ScriptNumber pct, const std::string& phase,
                            const std::string& detail = "", const std::string& speed = "",
                            const std::string& eta = "") {
  bridge::ScriptArg number = std::visit([](auto v) -> bridge::ScriptArg { return v; }, pct);
  const bridge::ScriptArg args[] = {number, phase, detail, speed, eta, recorded_id};
  return bridge::write_call("setProgress", args);
}

// addItem as the program sends it, with the download's id last.
inline std::string add_item(const DownloadItem& item, long long id = recorded_id) {
  const bridge::ScriptArg args[] = {item, id};
  return bridge::write_call("addItem", args);
}

inline std::string explain_failure(const std::string& reason, const std::string& advice,
                                   const std::string& raw) {
  const bridge::ScriptArg args[] = {reason, advice, raw, recorded_id};
  return bridge::write_call("explainFailure", args);
}

// A fake yt-dlp in a folder of its own: the test child program fake_ytdlp (tests/child) copied
// there as "yt-dlp" beside the scenario it replays. The path named in the settings has no ".exe":
// on Windows the runner finds "yt-dlp.exe" beside it, as it does for pip's Scripts\yt-dlp.exe.
class FakeYtdlp {
public:
  explicit FakeYtdlp(const nlohmann::json& runs) : dir_("tolvane-fake") {
    nlohmann::json scenario = runs;
    scenario["record"] = text::utf8_from_path(record_path());
    std::ofstream(dir_.path() / "scenario.json", std::ios::binary) << scenario.dump();
    fs::copy_file(text::path_from_utf8(fake_ytdlp_program()),
                  dir_.path() / text::path_from_utf8("yt-dlp" + executable_suffix()));
  }

  fs::path program() const { return dir_.path() / "yt-dlp"; }
  fs::path record_path() const { return dir_.path() / "calls.jsonl"; }

  // The argument vectors it was called with, one per call, in order; the health check's
  // --version calls apart.
  std::vector<std::vector<std::string>> calls() const { return read_calls(record_path()); }
  std::vector<std::vector<std::string>> version_calls() const {
    return read_calls(fs::path(record_path()) += ".version");
  }

  Settings settings(const std::string& default_out = "/nonexistent-default") const {
    Settings s;
    s.ytdlp = text::utf8_from_path(program());
    s.default_out = default_out;
    s.site_host = "www.bilibili.com";
    s.history_file = text::utf8_from_path(dir_.path() / "history.json");
    s.preferences_file = text::utf8_from_path(dir_.path() / "preferences.json");
    s.saved_videos_file = text::utf8_from_path(dir_.path() / "saved-videos.json");
    s.version_cache_file = text::utf8_from_path(dir_.path() / "ytdlp-version.json");
    return s;
  }

private:
  static std::vector<std::vector<std::string>> read_calls(const fs::path& path) {
    std::vector<std::vector<std::string>> out;
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      out.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    }
    return out;
  }

  TempDir dir_;
};

} // namespace tolvane::testing_support
