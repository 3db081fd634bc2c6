// One download from start to finish, on the worker's own thread: one yt-dlp run that names the
// item (title, duration, resolution) and downloads it with its progress, or lists an address of
// several items; then the announcement of the finished file.
#include <charconv>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "download/commands.h"
#include "download/danmaku_subtitles.h"
#include "download/identity.h"
#include "download/process.h"
#include "download/report_sink.h"
#include "download/report_texts.h"
#include "download/request.h"
#include "download/saved_videos.h"
#include "download/utf8_lines.h"
#include "download/worker.h"
#include "download/ytdlp/error_lines.h"
#include "download/ytdlp/failure_reasons.h"
#include "download/ytdlp/finished_file.h"
#include "download/ytdlp/line_rules.h"
#include "download/ytdlp/probe_answer.h"
#include "download/ytdlp/saved_format.h"
#include "download/ytdlp/side_files.h"
#include "text/name_bytes.h"
#include "text/path_utf8.h"
#include "text/unicode.h"

namespace tolvane::download {

namespace {

namespace fs = std::filesystem;
using namespace ytdlp;

std::string seconds_text(std::chrono::milliseconds limit) {
  char buf[32];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, static_cast<double>(limit.count()) / 1000.0);
  return std::string(buf, result.ptr);
}

void report_step(ReportSink& sink, ScriptNumber pct, std::string phase, std::string detail = "") {
  sink.progress(ProgressReport{pct, std::move(phase), std::move(detail), "", ""});
}

// A failure's report (its headline and the reason, or the raw message shortened), then its
// explanation with the raw message whole.
void report_failure(ReportSink& sink, std::string headline, std::string_view message) {
  const FailureExplanation failure = explained_failure(message);
  report_step(sink, 0, std::move(headline), failure_detail(failure, failure_text_chars));
  sink.explained(failure);
}

[[noreturn]] void cannot_start(const StartFailed& e) {
  throw std::runtime_error(std::string("无法启动 yt-dlp: ") + e.what());
}

// The listing alone (probe_command), for a list the download's own run could not list.
CapturedRun list_items(const Settings& settings, const std::string& address, std::stop_token stop) {
  try {
    return run_captured(probe_command(settings.ytdlp, address, settings.choices),
                        settings.probe_limit, {}, std::move(stop));
  } catch (const StartFailed& e) {
    cannot_start(e);
  } catch (const TimeLimitExceeded&) {
    throw std::runtime_error("yt-dlp 解析超时（" + seconds_text(settings.probe_limit) + " 秒）");
  }
}

// Stops the run when it has not named its item within the limit: a yt-dlp that hangs while it
// reads the address is told apart from a long download, which may take however long it takes.
class NamingDeadline {
public:
  NamingDeadline(std::chrono::milliseconds limit, const std::stop_token& outer)
      : forward_(outer, [this] { source_.request_stop(); }), watch_([this, limit] {
          std::unique_lock lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return named_; })) {
            expired_ = true;
            source_.request_stop();
          }
        }) {}
  NamingDeadline(const NamingDeadline&) = delete;
  NamingDeadline& operator=(const NamingDeadline&) = delete;
  ~NamingDeadline() {
    named();
    watch_.join();
  }

  void named() {
    std::lock_guard lock(mutex_);
    named_ = true;
    changed_.notify_all();
  }
  bool expired() const {
    std::lock_guard lock(mutex_);
    return expired_;
  }
  // Ends the run now, for a reason of the caller's.
  void stop() { source_.request_stop(); }
  std::stop_token token() const { return source_.get_token(); }

private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool named_ = false;
  bool expired_ = false;
  std::stop_source source_;
  std::stop_callback<std::function<void()>> forward_;
  std::thread watch_;
};

// A finished file in the history, its row still to end.
struct Entered {
  std::string path;
  std::string file;
  std::string size;
  bool existed = false;
};

struct DownloadOutcome {
  int status = 0;
  FinishedFile finished;
  ErrorLines unused;
  SideFiles side;
  // The download's own item, once the run has named it; the items of an address of several,
  // listed instead of downloaded.
  std::optional<ProbeFields> item;
  std::vector<ProbeFields> listed;
  // The listing skipped items it had resolved: it could not list them flat.
  bool skipped = false;
  // The format the video download chose, as it printed it first.
  std::optional<SavedFormat> format;
  // The item's page was named, and made the download the same as another one (it stopped).
  bool page_named = false;
  bool duplicate = false;
  // yt-dlp reported an error (an "ERROR:" line) at some point of the run.
  bool error_seen = false;
  // Where yt-dlp said the finished file is, once in its place (moved_line).
  std::optional<std::string> moved;
  // The finish went into the history from that line, before yt-dlp's exit.
  std::optional<Entered> entered;
};

// Thrown when the download turned out the same as another one running or waiting.
struct DuplicateDownload {};

const ProbeFields unknown_item{"未知", "?", "?", 0};

// The row's title and what was found, once: from the item the run named, or unknown when it names
// none before its first progress or its end.
class FoundReport {
public:
  FoundReport(ReportSink& sink, std::string_view phase) : sink_(sink), phase_(phase) {}
  void operator()(const ProbeFields& fields) {
    if (done_) {
      return;
    }
    done_ = true;
    sink_.titled(fields.title);
    report_step(sink_, 5, "📺 已找到: " + fields.title,
                "时长 " + fields.duration + "s · 清晰度 " + fields.resolution);
    report_step(sink_, 5, std::string(phase_) + "…", "正在调用 yt-dlp 下载");
  }

private:
  ReportSink& sink_;
  std::string_view phase_;
  bool done_ = false;
};

// The one run that names the item and downloads it (or lists an address of several). Fills
// outcome as the lines come, so that a cancelled run still tells which files were its own;
// on_moved is called, while the run goes on, once yt-dlp has said where the finished file is.
void run_download(const Settings& settings, const std::string& address, PartNumber part,
                  const std::string& output, const std::string& outdir, bool audio, bool listing,
                  FoundReport& found, ReportSink& sink, std::stop_token stop,
                  DownloadOutcome& outcome, const std::function<void()>& on_moved = {}) {
  const std::string phase(audio ? audio_phase : video_phase);
  int stream_idx = 0;
  MediaLines media;
  NamingDeadline deadline(settings.probe_limit, stop);
  const bool folder_not_utf8 = text::without_invalid_bytes(outdir) != outdir;
  const auto on_line = [&](std::string_view line) {
    std::string restored;
    if (folder_not_utf8) {
      restored = with_folder_bytes(line, outdir);
      line = restored;
    }
    if (is_error_line(line)) {
      outcome.error_seen = true;
    }
    if (auto moved = moved_line(line)) {
      if (!outcome.moved) {
        if (folder_not_utf8) {
          // The path as decoded from its JSON, which may again lack the folder's odd bytes.
          *moved = with_folder_bytes(*moved, outdir);
        }
        outcome.moved = std::move(moved);
        if (on_moved) {
          on_moved();
        }
      }
      return;
    }
    if (auto item = item_line(line)) {
      if (listing && item->index > 0) {
        outcome.listed.push_back(std::move(*item));
      } else if (!outcome.item) {
        deadline.named();
        found(*item);
        outcome.item = std::move(item);
      }
      return;
    }
    if (auto page = address_line(line)) {
      // The download's own item only: a listing's items are downloads of their own later. Its
      // download starts after this line, so the stop comes before it writes.
      if (outcome.item && !outcome.page_named) {
        outcome.page_named = true;
        if (!sink.resolved_to(*page)) {
          outcome.duplicate = true;
          deadline.stop();
        }
      }
      return;
    }
    if (auto format = format_line(line)) {
      if (!outcome.format) {
        outcome.format = std::move(format);
      }
      return;
    }
    if (listing && skipped_entry(line)) {
      deadline.named();
      outcome.skipped = true;
      return;
    }
    if (outcome.finished.observe(line)) {
      sink.named_file(line);
    }
    outcome.side.observe(line);
    if (!media.is_media(line)) {
      return;
    }
    if (const auto report = interpret_line(line, phase, stream_idx)) {
      deadline.named();
      found(unknown_item);
      sink.progress(*report);
    } else {
      outcome.unused.keep(line);
    }
  };
  try {
    outcome.status = run_streaming(naming_download_command(settings.ytdlp, output, address, audio,
                                                           settings.choices, part, listing),
                                   on_line, deadline.token());
  } catch (const StartFailed& e) {
    cannot_start(e);
  } catch (const Cancelled&) {
    if (outcome.duplicate) {
      throw DuplicateDownload{};
    }
    if (deadline.expired()) {
      throw std::runtime_error("yt-dlp 解析超时（" + seconds_text(settings.probe_limit) + " 秒）");
    }
    throw;
  }
  if (outcome.duplicate) {
    throw DuplicateDownload{}; // it ended before the stop reached it
  }
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(text::path_from_utf8(path), ec);
}

// The danmaku's own run after the video, where it cannot come in the download's
// (danmaku_in_download). It only adds a file: when it fails, cannot start or is stopped, the
// video is still the finished download, and the row says the danmaku is missing.
void save_danmaku(const Settings& settings, const std::string& address, PartNumber part,
                  const std::string& output, ReportSink& sink, std::stop_token stop,
                  SideFiles& side) {
  report_step(sink, 97, "💬 保存弹幕…", "调用 yt-dlp 获取弹幕");
  int status = -1;
  try {
    status = run_streaming(
        danmaku_command(settings.ytdlp, output, address, settings.choices, part),
        [&](std::string_view line) { side.observe(line); }, std::move(stop));
  } catch (const Cancelled&) {
  } catch (const StartFailed&) {
  }
  if (status != 0 || !path_exists(side.danmaku_path())) {
    side.drop_danmaku();
  }
}

// The saved XML as the ASS subtitles the user asked for instead (danmaku_subtitles.h), shaped
// like the video file, or as the run said when the file cannot tell.
void subtitle_danmaku(const DownloadChoices& choices, const std::string& video,
                      std::string_view named, ReportSink& sink, SideFiles& side) {
  if (!choices.danmaku_ass || !side.danmaku_written()) {
    return;
  }
  report_step(sink, 97, "💬 生成弹幕字幕…", "把弹幕 XML 转为 ASS 字幕");
  const std::string measured = measured_resolution(video, std::chrono::seconds(30));
  const std::string_view resolution = measured.empty() ? named : std::string_view(measured);
  if (write_danmaku_subtitles(side.danmaku_path(), resolution, choices).written) {
    side.subtitle_danmaku();
  }
}

// After a stop: the partial files this download's names imply, and nothing else of the folder.
void remove_partial_files(const FinishedFile& named, const std::string& outdir) {
  std::error_code ec;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(text::path_from_utf8(outdir), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (named.is_partial(text::utf8_from_path(it->path().filename()))) {
      doomed.push_back(it->path());
    }
  }
  for (const auto& path : doomed) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

// The file yt-dlp named, when it is there; otherwise one that appeared in the folder while the
// download ran and is named after its title. A file the folder held before is never it.
std::optional<std::string> finished_file(const FinishedFile& finished, const std::string& outdir,
                                         const std::vector<std::string>& before,
                                         std::string_view title) {
  for (const auto& path : finished.candidates()) {
    std::error_code ec;
    if (fs::exists(text::path_from_utf8(path), ec)) {
      return path;
    }
  }
  return newest_new_entry(outdir, before, title);
}

// The streams were downloaded but not merged: they are no video, and go.
void fail_unmerged(const FinishedFile& finished, const std::string& outdir, ReportSink& sink) {
  remove_partial_files(finished, outdir);
  const std::string& warning = finished.merge_warning();
  report_failure(sink, "❌ 下载失败", warning.empty() ? std::string(unmerged_reason) : warning);
  sink.ended(Ending::failed);
}

std::uintmax_t entry_size(const std::string& path) {
  const fs::path p = text::path_from_utf8(path);
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    return 0;
  }
  const auto size = fs::file_size(p, ec);
  if (ec) {
    throw std::runtime_error("无法读取 " + path + ": " + ec.message());
  }
  return size;
}

// The video is in the history as soon as it is in place; a side file only adds to its row.
Entered enter_history(const std::string& path, const std::string& outdir, ReportSink& sink,
                      bool existed) {
  report_step(sink, 98, "✅ 验证文件…", "检查下载结果");
  const std::string size = size_text(entry_size(path));
  const std::string time = local_time_text();
  // The system's own idea of a name: on POSIX a backslash belongs to it.
  const std::string file = text::utf8_from_path(text::path_from_utf8(path).filename());
  if (existed) {
    sink.already_there();
  }
  sink.finished(DownloadItem{file, size, time, outdir, path});
  return {path, file, size, existed};
}

// The row's end for a file in the history, with the note of what was saved (format_note,
// side_file_note), or "".
void end_entered(const Entered& entered, const std::string& note, ReportSink& sink) {
  report_step(sink, 100, "✅ 下载完成",
              entered.file + " · " + entered.size + (note.empty() ? "" : " · " + note));
  sink.ended(entered.existed ? Ending::exists : Ending::finished);
}

// after_entry: what is still to be saved beside the file once it is in the history (the
// danmaku), and the row's note.
void announce(
    const std::string& path, const std::string& outdir, ReportSink& sink, bool existed,
    const std::function<std::string()>& after_entry = [] { return std::string(); }) {
  const Entered entered = enter_history(path, outdir, sink, existed);
  end_entered(entered, after_entry(), sink);
}

// The row's notes that are not blank, in order, between " · ".
std::string joined_notes(const std::string& first, const std::string& second) {
  if (first.empty() || second.empty()) {
    return first + second;
  }
  return first + " · " + second;
}

std::vector<PartEntry> part_entries(const std::vector<ProbeFields>& items) {
  std::vector<PartEntry> parts;
  parts.reserve(items.size());
  for (const ProbeFields& item : items) {
    parts.push_back({item.index, item.title, item.duration});
  }
  return parts;
}

// A list the download's run could not list flat, listed by the probe into outcome.listed.
// Reports a failed probe and answers false: the download has ended.
bool list_probed(const Settings& settings, const std::string& address, ReportSink& sink,
                 const std::stop_token& stop, DownloadOutcome& outcome) {
  const CapturedRun probed = list_items(settings, address, stop);
  if (probed.status != 0) {
    report_failure(sink, "❌ 解析失败", probe_failure_detail(probed));
    sink.ended(Ending::failed);
    return false;
  }
  outcome.listed = parse_probe_listing(probed.out);
  return true;
}

// A run that a stop ended: its partial files go; a merge or conversion that had finished when the
// stop came leaves a finished download (true: announced). Otherwise the stop goes on.
bool finished_before_the_stop(const DownloadOutcome& outcome, const std::string& outdir,
                              ReportSink& sink) {
  remove_partial_files(outcome.finished, outdir);
  if (const auto done = outcome.finished.whole_final_path(); done && path_exists(*done)) {
    announce(*done, outdir, sink, outcome.finished.already_downloaded());
    return true;
  }
  return false;
}

// yt-dlp's own verdict comes first: a failed run must not announce whatever file is newest. True
// when the run failed and the row has been told so.
bool reported_failure(const DownloadOutcome& outcome, const std::string& outdir, ReportSink& sink) {
  if (outcome.status == 0) {
    return false;
  }
  std::string reason = outcome.unused.last_error();
  if (reason.empty()) {
    reason = "yt-dlp 退出码 " + std::to_string(outcome.status);
  }
  if (!path_exists(outdir)) {
    reason += "\n" + std::string(folder_gone_words) + "：" + outdir;
  } else if (is_disk_full(reason)) {
    // Nothing to resume on a full disk: what was written goes, and the space with it.
    remove_partial_files(outcome.finished, outdir);
  }
  const bool named = outcome.item || !outcome.listed.empty();
  report_failure(sink, named ? "❌ 下载失败" : "❌ 解析失败", reason);
  sink.ended(Ending::failed);
  return true;
}

// The download once more under a name of its own (the title with its id): a file of the title's
// name holds another video. False when this run ended the row itself.
bool downloaded_apart(const Settings& settings, const std::string& address, PartNumber part,
                      const std::string& output, const std::string& outdir, bool audio,
                      FoundReport& found, ReportSink& sink, const std::stop_token& stop,
                      DownloadOutcome& outcome) {
  try {
    run_download(settings, address, part, output, outdir, audio, false, found, sink, stop, outcome);
  } catch (const Cancelled&) {
    if (finished_before_the_stop(outcome, outdir, sink)) {
      return false;
    }
    throw;
  }
  if (reported_failure(outcome, outdir, sink)) {
    return false;
  }
  if (!audio && outcome.finished.streams_unmerged()) {
    fail_unmerged(outcome.finished, outdir, sink);
    return false;
  }
  return true;
}

void run_worker(const Settings& settings, const std::string& address, PartNumber part,
                const std::string& outdir, bool audio, ReportSink& sink,
                const std::stop_token& stop) {
  report_step(sink, 2, "🔍 正在解析视频信息…", "调用 yt-dlp 获取元数据");
  const std::string phase(audio ? audio_phase : video_phase);
  FoundReport found(sink, phase);
  const VideoIdentity video = video_identity(address, part);
  std::string output = output_argument(outdir, part);
  DownloadOutcome outcome;
  std::vector<std::string> before = entry_names(outdir);
  // What comes after the history entry: the danmaku (unless the user stopped the download) and
  // the row's note of what was saved.
  const auto after_entry = [&](const std::string& path, bool stopped) {
    if (!audio && settings.choices.danmaku) {
      if (danmaku_in_download(audio, settings.choices)) {
        // A track that could not be fetched is only a warning of the download's run.
        if (!path_exists(outcome.side.danmaku_path())) {
          outcome.side.drop_danmaku();
        }
      } else if (!stopped) {
        save_danmaku(settings, address, part, output, sink, stop, outcome.side);
      }
      if (!stopped) {
        subtitle_danmaku(settings.choices, path,
                         outcome.item ? outcome.item->resolution : unknown_item.resolution, sink,
                         outcome.side);
      }
    }
    return joined_notes(outcome.format ? format_note(*outcome.format) : "",
                        side_file_note(settings.choices, audio, outcome.side));
  };
  // The finish as soon as yt-dlp has put the file in place, before it exits: only when nothing
  // but its exit follows for this video (with a cookies.txt, yt-dlp writes the file back as it
  // exits, which can fail) and it has reported no error. A file that was there already waits for
  // the exit: it may be another video's (saved_videos.h). The exit still decides a failure of
  // anything before; see finish_entered for a failure after.
  const auto enter_when_moved = [&] {
    if (outcome.entered || !outcome.item || outcome.error_seen ||
        !settings.choices.cookies_file.empty() || outcome.finished.already_downloaded() ||
        (!audio && outcome.finished.streams_unmerged()) || !path_exists(*outcome.moved)) {
      return;
    }
    try {
      record_saved_video(settings.saved_videos_file, *outcome.moved, video);
      outcome.entered = enter_history(*outcome.moved, outdir, sink, false);
    } catch (const std::exception&) {
      // The file cannot be read now: the exit decides, as it would without the line.
    }
  };
  // The row's end for a finish already in the history. A stop after it leaves the finished
  // video (its entry is on disk) and saves nothing more beside it. A non-zero exit after it can
  // come only from yt-dlp's own teardown, or a signal from outside: every step on the file had
  // ended, so the file stays the finish and the row names the status.
  const auto finish_entered = [&](bool stopped) {
    if (stopped) {
      remove_partial_files(outcome.finished, outdir);
    }
    std::string note = after_entry(outcome.entered->path, stopped);
    if (!stopped && outcome.status != 0) {
      note =
          joined_notes(note, std::string(exit_after_file_words) + std::to_string(outcome.status));
    }
    end_entered(*outcome.entered, note, sink);
  };
  try {
    // Only an address as it is can be a list; a part is one item.
    bool listing = part == 0;
    run_download(settings, address, part, output, outdir, audio, listing, found, sink, stop,
                 outcome, enter_when_moved);
    if (listing && outcome.status == 0 && !outcome.item && outcome.skipped) {
      if (!list_probed(settings, address, sink, stop, outcome)) {
        return;
      }
    }
    if (listing && outcome.status == 0 && !outcome.item && outcome.listed.size() == 1) {
      // A list of one item: nothing to choose, and nothing was downloaded yet.
      listing = false;
      outcome = DownloadOutcome{};
      run_download(settings, address, part, output, outdir, audio, listing, found, sink, stop,
                   outcome, enter_when_moved);
    }
  } catch (const Cancelled&) {
    if (outcome.entered) {
      finish_entered(true);
      return;
    }
    if (finished_before_the_stop(outcome, outdir, sink)) {
      return;
    }
    throw;
  }
  if (outcome.entered) {
    finish_entered(false);
    return;
  }
  if (reported_failure(outcome, outdir, sink)) {
    return;
  }
  // Several items: the user chooses which, and each chosen one comes back as a part.
  if (!outcome.item && lists_several(outcome.listed)) {
    report_step(sink, 5, "📑 找到 " + std::to_string(outcome.listed.size()) + " 个分P",
                "请选择要下载的分P");
    sink.listed(part_entries(outcome.listed));
    sink.ended(Ending::listed);
    return;
  }
  found(unknown_item);
  if (!audio && outcome.finished.streams_unmerged()) {
    fail_unmerged(outcome.finished, outdir, sink);
    return;
  }
  const ProbeFields item = outcome.item ? *outcome.item : unknown_item;
  auto path = finished_file(outcome.finished, outdir, before, item.title);
  // A file of the title's name was there already: it is this video only when the record says
  // so. Another video of the same title (or a file this program did not save) keeps its file,
  // and this one is saved under a name of its own, with its id.
  bool saved_apart = false;
  if (path && outcome.finished.already_downloaded() &&
      saved_video(settings.saved_videos_file, *path) != video) {
    report_step(sink, 5, phase + "…", std::string(saved_apart_words));
    output = distinct_output_argument(outdir, part);
    outcome = DownloadOutcome{};
    before = entry_names(outdir);
    if (!downloaded_apart(settings, address, part, output, outdir, audio, found, sink, stop,
                          outcome)) {
      return;
    }
    path = finished_file(outcome.finished, outdir, before, item.title);
    saved_apart = !outcome.finished.already_downloaded();
  }
  if (!path) {
    sink.ended(Ending::no_file);
    return;
  }
  record_saved_video(settings.saved_videos_file, *path, video);
  announce(*path, outdir, sink, outcome.finished.already_downloaded(), [&] {
    std::string note = after_entry(*path, false);
    if (saved_apart) {
      note = joined_notes(std::string(saved_apart_note), note);
    }
    return note;
  });
}

} // namespace

void _worker(Settings settings, std::string address, std::string outdir, bool audio,
             ReportSink& sink) {
  _stoppable_worker(std::move(settings), std::move(address), std::move(outdir), audio, sink, {});
}

void _stoppable_worker(Settings settings, std::string address, std::string outdir, bool audio,
                       ReportSink& sink, std::stop_token stop, long long part) {
  try {
    run_worker(settings, address, part, outdir, audio, sink, stop);
  } catch (const Cancelled&) {
    sink.ended(Ending::cancelled);
  } catch (const DuplicateDownload&) {
    // Its files, if it named any, are the other download's: they stay.
    report_step(sink, 0, "❌ 重复的下载", duplicate_refusal(address));
    sink.ended(Ending::duplicate);
  } catch (const std::exception& e) {
    // A description may carry bytes of a path or of the system's locale: shown as valid text.
    report_failure(sink, "❌ 异常", decode_text(e.what()));
    sink.ended(Ending::failed);
  } catch (...) {
    report_step(sink, 0, "❌ 异常", "未知错误");
    sink.ended(Ending::failed);
  }
}

} // namespace tolvane::download
