// One download from start to finish, on the worker's own thread: the probe for title, duration
// and resolution, the download with its progress, and the announcement of the finished file.
#include <charconv>
#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "download/commands.h"
#include "download/process.h"
#include "download/report_sink.h"
#include "download/report_texts.h"
#include "download/utf8_lines.h"
#include "download/worker.h"
#include "download/ytdlp/error_lines.h"
#include "download/ytdlp/failure_reasons.h"
#include "download/ytdlp/finished_file.h"
#include "download/ytdlp/line_rules.h"
#include "download/ytdlp/probe_answer.h"
#include "download/ytdlp/side_files.h"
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

CapturedRun probe(const Settings& settings, const std::string& address, PartNumber part,
                  std::stop_token stop) {
  try {
    return run_captured(probe_command(settings.ytdlp, address, settings.choices, part),
                        settings.probe_limit, {}, std::move(stop));
  } catch (const StartFailed& e) {
    cannot_start(e);
  } catch (const TimeLimitExceeded&) {
    throw std::runtime_error("yt-dlp 解析超时（" + seconds_text(settings.probe_limit) + " 秒）");
  }
}

struct DownloadOutcome {
  int status;
  FinishedFile finished;
  ErrorLines unused;
  SideFiles side;
};

// Fills outcome as the lines come, so that a cancelled run still tells which files were its own.
void run_download(const Settings& settings, const std::string& address, PartNumber part,
                  const std::string& outdir, bool audio, std::string_view phase, ReportSink& sink,
                  std::stop_token stop, DownloadOutcome& outcome) {
  int stream_idx = 0;
  MediaLines media;
  const auto on_line = [&](std::string_view line) {
    outcome.finished.observe(line);
    outcome.side.observe(line);
    if (!media.is_media(line)) {
      return;
    }
    if (const auto report = interpret_line(line, phase, stream_idx)) {
      sink.progress(*report);
    } else {
      outcome.unused.keep(line);
    }
  };
  try {
    outcome.status = run_streaming(download_command(settings.ytdlp, output_argument(outdir, part),
                                                    address, audio, settings.choices, part),
                                   on_line, std::move(stop));
  } catch (const StartFailed& e) {
    cannot_start(e);
  }
}

bool path_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(text::path_from_utf8(path), ec);
}

// The danmaku's own run after the video (commands.h says why). It only adds a file: when it
// fails, cannot start or is stopped, the video is still the finished download, and the row says
// the danmaku is missing.
void save_danmaku(const Settings& settings, const std::string& address, PartNumber part,
                  const std::string& outdir, ReportSink& sink, std::stop_token stop,
                  SideFiles& side) {
  report_step(sink, 97, "💬 保存弹幕…", "调用 yt-dlp 获取弹幕");
  int status = -1;
  try {
    status = run_streaming(
        danmaku_command(settings.ytdlp, output_argument(outdir, part), address, settings.choices,
                        part),
        [&](std::string_view line) { side.observe(line); }, std::move(stop));
  } catch (const Cancelled&) {
  } catch (const StartFailed&) {
  }
  if (status != 0 || !path_exists(side.danmaku_path())) {
    side.drop_danmaku();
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

// after_entry: what is still to be saved beside the file once it is in the history (the
// danmaku's own run), and the row's note of what came with it (side_file_note), or "".
void announce(
    const std::string& path, const std::string& outdir, ReportSink& sink, bool existed,
    const std::function<std::string()>& after_entry = [] { return std::string(); }) {
  report_step(sink, 98, "✅ 验证文件…", "检查下载结果");
  const std::string size = size_text(entry_size(path));
  const std::string time = local_time_text();
  // The system's own idea of a name: on POSIX a backslash belongs to it.
  const std::string file = text::utf8_from_path(text::path_from_utf8(path).filename());
  // The video is in the history as soon as it is in place; a side file only adds to the row.
  sink.finished(DownloadItem{file, size, time, outdir, path});
  const std::string note = after_entry();
  report_step(sink, 100, "✅ 下载完成", file + " · " + size + (note.empty() ? "" : " · " + note));
  sink.ended(existed ? Ending::exists : Ending::finished);
}

std::vector<PartEntry> part_entries(const std::vector<ProbeFields>& items) {
  std::vector<PartEntry> parts;
  parts.reserve(items.size());
  for (const ProbeFields& item : items) {
    parts.push_back({item.index, item.title, item.duration});
  }
  return parts;
}

void run_worker(const Settings& settings, const std::string& address, PartNumber part,
                const std::string& outdir, bool audio, ReportSink& sink,
                const std::stop_token& stop) {
  report_step(sink, 2, "🔍 正在解析视频信息…", "调用 yt-dlp 获取元数据");
  const CapturedRun probed = probe(settings, address, part, stop);
  if (probed.status != 0) {
    report_failure(sink, "❌ 解析失败", probe_failure_detail(probed));
    sink.ended(Ending::failed);
    return;
  }
  // Several items: the user chooses which, and each chosen one comes back as a part.
  if (const auto items = parse_probe_listing(probed.out); part == 0 && lists_several(items)) {
    report_step(sink, 5, "📑 找到 " + std::to_string(items.size()) + " 个分P", "请选择要下载的分P");
    sink.listed(part_entries(items));
    sink.ended(Ending::listed);
    return;
  }
  const ProbeFields fields = parse_probe_output(probed.out);
  sink.titled(fields.title);
  report_step(sink, 5, "📺 已找到: " + fields.title,
              "时长 " + fields.duration + "s · 清晰度 " + fields.resolution);

  const std::string phase(audio ? audio_phase : video_phase);
  report_step(sink, 5, phase + "…", "正在调用 yt-dlp 下载");
  DownloadOutcome outcome{0, {}, {}, {}};
  const std::vector<std::string> before = entry_names(outdir);
  try {
    run_download(settings, address, part, outdir, audio, phase, sink, stop, outcome);
  } catch (const Cancelled&) {
    remove_partial_files(outcome.finished, outdir);
    // A merge or conversion that had finished when the stop came leaves a finished download.
    if (const auto done = outcome.finished.whole_final_path(); done && path_exists(*done)) {
      announce(*done, outdir, sink, outcome.finished.already_downloaded());
      return;
    }
    throw;
  }
  // yt-dlp's own verdict comes first: a failed run must not announce whatever file is newest.
  if (outcome.status != 0) {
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
    report_failure(sink, "❌ 下载失败", reason);
    sink.ended(Ending::failed);
    return;
  }
  if (!audio && outcome.finished.streams_unmerged()) {
    fail_unmerged(outcome.finished, outdir, sink);
    return;
  }
  if (const auto path = finished_file(outcome.finished, outdir, before, fields.title)) {
    announce(*path, outdir, sink, outcome.finished.already_downloaded(), [&] {
      if (!audio && settings.choices.danmaku) {
        save_danmaku(settings, address, part, outdir, sink, stop, outcome.side);
      }
      return side_file_note(settings.choices, audio, outcome.side);
    });
  } else {
    sink.ended(Ending::no_file);
  }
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
