// The page's health check onto download/health: which yt-dlp runs, its version and ffmpeg, asked
// on a thread of its own so that the window never waits for it; and 更新, the updater that the
// check offered, run the same way.
#include <condition_variable>
#include <stop_token>
#include <thread>

#include "bridge/api.h"
#include "bridge/desktop.h"
#include "download/health.h"
#include "download/process.h"
#include "download/ytdlp_places.h"
#include "download/ytdlp_update.h"
#include "text/name_bytes.h"

namespace tolvane {

namespace {

// Longer than a check takes with a yt-dlp that answers: one that hangs does not hold a download
// for long (the check's own limit for one --version is 20 s).
constexpr std::chrono::seconds ytdlp_choice_limit{30};

// A run of the updater, stopped when it outlasts limit. Returns how it ended.
download::UpdaterEnd run_updater(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds limit,
                                 const std::function<void(const std::string&)>& on_line) {
  download::UpdaterEnd end;
  end.limit_seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  std::stop_source stop;
  std::mutex m;
  std::condition_variable_any done;
  bool finished = false;
  bool timed_out = false;
  std::jthread watch([&](std::stop_token) {
    std::unique_lock lock(m);
    if (!done.wait_for(lock, limit, [&] { return finished; })) {
      timed_out = true;
      stop.request_stop();
    }
  });
  std::string tail;
  try {
    end.status = download::run_streaming(
        argv,
        [&](std::string_view line) {
          tail.append(line).push_back('\n');
          if (tail.size() > 8192) {
            tail.erase(0, tail.size() - 8192);
          }
          on_line(std::string(line));
        },
        stop.get_token());
  } catch (const download::Cancelled&) {
    end.how = download::UpdaterEnd::How::timed_out;
  } catch (const std::exception& e) { // StartFailed, or the process layer's own failure
    end.how = download::UpdaterEnd::How::not_started;
    tail = e.what();
  }
  {
    const std::lock_guard lock(m);
    finished = true;
    if (timed_out) {
      end.how = download::UpdaterEnd::How::timed_out;
    }
  }
  done.notify_all();
  end.output = tail;
  return end;
}

} // namespace

std::string Api::ytdlp_in_use() const {
  const std::lock_guard lock(ytdlp_mutex_);
  return ytdlp_now_;
}

std::string Api::ytdlp_for_download(std::stop_token stop) const {
  std::unique_lock lock(ytdlp_mutex_);
  ytdlp_checked_.wait_for(lock, stop, ytdlp_choice_limit,
                          [this] { return health_checks_running_ == 0; });
  return ytdlp_now_;
}

void Api::checkHealth() {
  {
    const std::lock_guard lock(ytdlp_mutex_);
    ++health_checks_running_;
  }
  // Detached like a download: in the program the Api is never destroyed.
  std::thread([this, settings = settings_, chosen = preferences_.ytdlp_file(),
               dismissed = preferences_.ytdlp_dismissed()] {
    // However the check ends, the downloads waiting for its choice go on.
    struct Ended {
      const Api& api;
      ~Ended() {
        {
          const std::lock_guard lock(api.ytdlp_mutex_);
          --api.health_checks_running_;
        }
        api.ytdlp_checked_.notify_all();
      }
    } ended{*this};
    try {
      std::string used;
      const download::HealthNotice notice =
          download::health_report(settings, chosen, dismissed, &used);
      {
        const std::lock_guard lock(ytdlp_mutex_);
        ytdlp_now_ = used;
        updater_ = notice.updater;
      }
      _js(bridge::page::showHealth, {notice.version, notice.warning, notice.fix, notice.whereabouts,
                                     notice.update, notice.command, notice.dismissible});
    } catch (...) {
      // A thread failing to report leaves the page as it was; nothing else depends on it.
    }
  }).detach();
}

void Api::updateYtdlp() {
  std::vector<std::string> argv;
  {
    const std::lock_guard lock(ytdlp_mutex_);
    if (updating_) {
      return; // the running one reports
    }
    if (active_downloads() > 0) {
      _js(bridge::page::showUpdate, {"refused", "有下载正在进行，等它们结束后再更新 yt-dlp", ""});
      return;
    }
    if (updater_.empty()) {
      _js(bridge::page::showUpdate, {"refused", "这个 yt-dlp 不能在窗口里更新", ""});
      return;
    }
    argv = updater_;
    updating_ = true;
  }
  std::thread([this, argv, settings = settings_, chosen = preferences_.ytdlp_file()]() mutable {
    try {
      const std::string before = [&] {
        const download::VersionAnswer a =
            download::ytdlp_version(ytdlp_in_use(), std::chrono::seconds(20));
        return a.version;
      }();
      std::string shown = argv.front();
      if (const auto program = download::updater_program(argv.front(), settings)) {
        argv.front() = *program;
      }
      for (std::size_t i = 1; i < argv.size(); ++i) {
        shown += " " + argv[i];
      }
      _js(bridge::page::showUpdate, {"running", "正在更新：" + shown + "…", ""});
      const download::UpdaterEnd end =
          run_updater(argv, settings.ytdlp_search.update_limit, [&](const std::string& line) {
            if (!line.empty()) {
              _js(bridge::page::showUpdate, {"running", "正在更新：" + line, ""});
            }
          });
      const std::string failure = download::update_failure(end);
      if (failure.empty()) {
        // The updated (or newly installed) yt-dlp is found the way the check finds it.
        const download::YtdlpInUse now =
            download::find_ytdlp(settings, chosen, std::chrono::seconds(20));
        {
          const std::lock_guard lock(ytdlp_mutex_);
          ytdlp_now_ = now.choice.candidate.path;
        }
        _js(bridge::page::showUpdate,
            {"done", download::update_success(before, now.choice.answer.version), end.output});
      } else {
        _js(bridge::page::showUpdate, {"failed", failure, end.output});
      }
    } catch (const std::exception& e) {
      _js(bridge::page::showUpdate, {"failed", std::string("更新失败：") + e.what(), ""});
    }
    {
      const std::lock_guard lock(ytdlp_mutex_);
      updating_ = false;
    }
    checkHealth();
  }).detach();
}

void Api::pickYtdlpFile(std::function<void(std::string)> done) {
  desktop_.pick_file("", [this, done = std::move(done)](std::string path) {
    if (!path.empty()) {
      preferences_.set_ytdlp_file(path);
      checkHealth(); // runs its --version: one that does not run falls back to 自动, said so
    }
    done(text::escape_name_bytes(path));
  });
}

void Api::useAutomaticYtdlp() {
  preferences_.set_ytdlp_file("");
  checkHealth();
}

} // namespace tolvane
