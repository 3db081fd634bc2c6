/*
 * Settles which yt-dlp the program runs and how it can be updated. find_ytdlp tries the user's own
 * pick first, then the newest of the candidates, and falls back on the configured path so that
 * there is something to name. ytdlp_version supplies the state and version for each of these
 * steps. A choice that runs is then classified from the facts the platform gathers, and that kind
 * leads to the update plan. ytdlp_whereabouts turns the finished result into a short text for
 * display.
 */
#include "download/ytdlp_places.h"

#include <filesystem>
#include <system_error>

#include "download/health.h"
#include "download/process.h"
#include "text/path_utf8.h"
#include "text/unicode.h"

namespace tolvane::download {

namespace {

namespace fs = std::filesystem;

// InstallKind::unknown gives "", which ytdlp_whereabouts takes as nothing to add after the path.
const char* kind_name(InstallKind kind) {
  switch (kind) {
  case InstallKind::debian_package:
    return "Debian 软件包";
  case InstallKind::pipx:
    return "pipx";
  case InstallKind::pip_user:
    return "pip --user";
  case InstallKind::standalone:
    return "独立程序";
  case InstallKind::winget:
    return "winget";
  case InstallKind::unknown:
    break;
  }
  return "";
}

} // namespace

VersionAnswer ytdlp_version(const std::string& path, std::chrono::milliseconds limit,
                            const std::string& cache_file) {
  VersionAnswer answer;
  try {
    const VersionRun run = cached_version_run(path, cache_file, limit);
    const std::string& first = run.first_line;
    // A zero exit status without a first line counts as broken too, since it leaves no version to
    // show or compare.
    if (run.status != 0 || first.empty()) {
      answer.state = VersionAnswer::State::broken;
    } else {
      answer.state = VersionAnswer::State::runs;
      answer.version = std::string(first);
    }
  } catch (const StartFailed&) {
    // A failed start alone does not tell a file that cannot be started from one that is gone, so
    // the disk is asked. The error_code form keeps exists from throwing out of this handler; on an
    // error it returns false, which reads as missing.
    std::error_code ec;
    const bool there = fs::exists(text::path_from_utf8(path), ec);
    answer.state = there ? VersionAnswer::State::broken : VersionAnswer::State::missing;
  } catch (const std::exception&) {
    answer.state = VersionAnswer::State::broken;
  }
  return answer;
}

YtdlpInUse find_ytdlp(const Settings& settings, const std::string& chosen,
                      std::chrono::milliseconds limit) {
  const auto version_of = [limit, &settings](const std::string& path) {
    return ytdlp_version(path, limit, settings.version_cache_file);
  };
  YtdlpInUse in_use;
  std::optional<YtdlpChoice> choice;
  if (!chosen.empty()) {
    YtdlpChoice picked{{chosen, YtdlpPlace::chosen}, version_of(chosen)};
    if (picked.answer.state == VersionAnswer::State::runs) {
      choice = std::move(picked);
    } else {
      // choice stays empty here, so the search below goes on while the caller can still report the
      // pick that failed.
      in_use.chosen_missing = chosen;
    }
  }
  if (!choice) {
    // With automatic search off, the configured path is the one candidate.
    const std::vector<YtdlpCandidate> candidates =
        settings.ytdlp_search.automatic
            ? ytdlp_candidates(settings)
            : std::vector<YtdlpCandidate>{{settings.ytdlp, YtdlpPlace::configured}};
    choice = choose_newest(candidates, version_of);
  }
  if (!choice) {
    // Nothing at any place: the build's path is the one the health line names as missing.
    choice = YtdlpChoice{{settings.ytdlp, YtdlpPlace::configured}, version_of(settings.ytdlp)};
  }
  in_use.choice = std::move(*choice);
  if (in_use.choice.answer.state == VersionAnswer::State::runs) {
    in_use.kind = classify_install(install_facts(in_use.choice.candidate.path, settings));
    // packaged_newer may run the package manager, so it is asked just for a Debian package.
    const std::optional<std::string> newer =
        in_use.kind == InstallKind::debian_package ? packaged_newer(limit) : std::nullopt;
    // The preferred separator is a backslash on Windows and a slash on POSIX, which tells
    // update_plan the platform.
    in_use.plan = update_plan(in_use.kind, in_use.choice.candidate.path, newer,
                              fs::path::preferred_separator == '\\');
  }
  return in_use;
}

std::string ytdlp_whereabouts(const YtdlpInUse& in_use, const std::string& home) {
  std::string path = in_use.choice.candidate.path;
  // The character after the prefix must be a separator: with home "/home/u", "/home/u/bin/yt-dlp"
  // becomes "~/bin/yt-dlp", but "/home/user2/yt-dlp" stays whole. The size check comes first and
  // keeps path[home.size()] within the path.
  if (!home.empty() && path.size() > home.size() && path.compare(0, home.size(), home) == 0 &&
      (path[home.size()] == '/' || path[home.size()] == '\\')) {
    path = "~" + path.substr(home.size());
  }
  const std::string kind = kind_name(in_use.kind);
  // A picked file of kind pipx gives "自选，pipx", a picked one of unknown kind "自选", and an unpicked
  // unknown one leaves the bare path.
  const std::string how = in_use.choice.candidate.place == YtdlpPlace::chosen
                              ? (kind.empty() ? "自选" : "自选，" + kind)
                              : kind;
  return how.empty() ? path : path + "（" + how + "）";
}

} // namespace tolvane::download
