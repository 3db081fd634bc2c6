/*
 * Finds out which yt-dlp is in use and whether ffmpeg runs, and words the result for the page.
 * health_report drives it: check_health gathers the facts, the dismissed version is added, and
 * health_notice weighs them against a date passed in. Separately, cached_version_run spares a
 * program start by keeping version answers in a JSON file, matched by the program file's path,
 * time and size. Its reads and writes of that file take turns under one mutex.
 */
#include "download/health.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "download/install_advice.h"
#include "download/process.h"
#include "download/report_texts.h"
#include "download/ytdlp_places.h"
#include "files/file_ops.h"
#include "text/path_utf8.h"
#include "text/unicode.h"

namespace tolvane::download {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The number of exactly n ASCII digits at the start of text, which then loses them.
std::optional<int> take_digits(std::string_view& text, std::size_t n) {
  // text is shortened only after all n digits are read, so a failed call leaves it as it was.
  if (text.size() < n) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  text.remove_prefix(n);
  return value;
}

bool take_dot(std::string_view& text) {
  if (text.empty() || text.front() != '.') {
    return false;
  }
  text.remove_prefix(1);
  return true;
}

// Empty text does not count as digits, which makes version_date refuse a trailing dot as in
// "2025.04.30.".
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Both separators hang on the same test, so the parts of warning and fix stay in step.
void add(HealthNotice& notice, std::string warning, std::string_view fix) {
  if (!notice.warning.empty()) {
    notice.warning += "；";
    notice.fix += '\n';
  }
  notice.warning += warning;
  notice.fix += fix;
}

std::string whole_text(long long n) {
  // Room for a sign and the 19 digits of a 64-bit number, so the conversion cannot run out of
  // space.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  return std::string(buf, end);
}

// An argument vector as the user would type it (the program's name, not its path).
std::string text_of_command(const std::vector<std::string>& argv) {
  std::string out;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    std::string item = argv[i];
    // Only the program loses its folders: {"/usr/bin/tool", "-U"} reads "tool -U". Arguments are
    // not quoted, so the text is for reading, not for running.
    if (i == 0) {
      item = text::utf8_from_path(text::path_from_utf8(item).filename());
    }
    out += (i ? " " : "") + item;
  }
  return out;
}

// The file the runner starts for a program named as yt-dlp is: a bare name on the search path,
// else the path, or the path with ".exe" (Windows' runner finds yt-dlp.exe beside "yt-dlp").
std::optional<fs::path> program_file(const std::string& program) {
  if (program.find_first_of("/\\") == std::string::npos) {
    const char* path = std::getenv("PATH");
    const auto found = find_on_path(program, path ? path : "");
    return found ? std::optional(text::path_from_utf8(*found)) : std::nullopt;
  }
  for (const std::string_view suffix : {std::string_view{}, std::string_view{".exe"}}) {
    const fs::path candidate = text::path_from_utf8(program + std::string(suffix));
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// What identifies one state of a program file: a new release replaces the file, and its time.
nlohmann::json file_stamp(const fs::path& file) {
  std::error_code ec;
  const auto time = fs::last_write_time(file, ec);
  // The size is asked for only when the time was read. Failure of either gives null, which
  // cached_version_run takes as "do not use the cache".
  const auto size = ec ? 0 : fs::file_size(file, ec);
  if (ec) {
    return nullptr;
  }
  return {{"path", text::utf8_from_path(file)},
          {"mtime", static_cast<long long>(time.time_since_epoch().count())},
          {"size", size}};
}

// The cache's entries: a list of stamps each with its "version". Unreadable or damaged is empty:
// it only costs one run.
nlohmann::json read_version_cache(const std::string& cache_file) {
  try {
    // With exceptions turned off, damaged JSON comes back as a discarded value, which is no object
    // and so falls through to the empty list. The catch is for a file that cannot be read.
    auto cache = nlohmann::json::parse(files::read_whole_file(cache_file), nullptr, false);
    if (cache.is_object() && cache.contains("entries") && cache["entries"].is_array()) {
      return cache["entries"];
    }
  } catch (const std::exception&) {
  }
  return nlohmann::json::array();
}

std::optional<std::string> cached_version(const nlohmann::json& entries,
                                          const nlohmann::json& stamp) {
  for (const auto& entry : entries) {
    // Path, time and size must all match. A missing time or size reads as null and equals no
    // number, so such an entry is passed over.
    if (entry.is_object() && entry.value("path", "") == stamp["path"] &&
        entry.value("mtime", nlohmann::json()) == stamp["mtime"] &&
        entry.value("size", nlohmann::json()) == stamp["size"] && entry.contains("version") &&
        entry["version"].is_string()) {
      return entry["version"].get<std::string>();
    }
  }
  return std::nullopt;
}

void remember_version(const std::string& cache_file, nlohmann::json entries, nlohmann::json stamp,
                      const std::string& version) {
  nlohmann::json kept = nlohmann::json::array();
  for (auto& entry : entries) {
    // Drops the older entry for this path, whatever its time or size, along with anything that is
    // not an object. Entries of other programs stay.
    if (entry.is_object() && entry.value("path", "") != stamp["path"]) {
      kept.push_back(std::move(entry));
    }
  }
  stamp["version"] = version;
  kept.push_back(std::move(stamp));
  try {
    files::replace_file_contents(cache_file, nlohmann::json{{"entries", kept}}.dump(1) + "\n");
  } catch (const std::exception&) {
    // Not kept: the next check asks yt-dlp again.
  }
}

VersionRun version_run(const std::string& ytdlp, std::chrono::milliseconds limit) {
  const CapturedRun run = run_captured({ytdlp, "--version"}, limit);
  const std::string_view out = text::trim(run.out);
  // Trimming first keeps leading blank lines from becoming the answer; trimming again clears white
  // space left at the end of the first line.
  return {run.status, std::string(text::trim(out.substr(0, out.find('\n'))))};
}

} // namespace

VersionRun cached_version_run(const std::string& ytdlp, const std::string& cache_file,
                              std::chrono::milliseconds limit) {
  // An empty cache_file turns the cache off. A program that is not found also skips it and goes to
  // the run, where the failure shows itself.
  const auto file = cache_file.empty() ? std::nullopt : program_file(ytdlp);
  const nlohmann::json stamp = file ? file_stamp(*file) : nlohmann::json();
  if (stamp.is_null()) {
    return version_run(ytdlp, limit);
  }
  // Checks of several programs at once share the file: one reads and writes it at a time.
  static std::mutex cache_mutex;
  {
    // Held for the lookup only. Keeping it during the run would make checks of other programs wait
    // up to limit.
    std::lock_guard lock(cache_mutex);
    if (const auto version = cached_version(read_version_cache(cache_file), stamp)) {
      // Status 0 is right for a stored answer, because only successful runs are stored.
      return {0, *version};
    }
  }
  // The stamp was taken before this run. If the file is replaced in between, the answer is stored
  // under the old stamp, and the next check misses it and asks again.
  const VersionRun answer = version_run(ytdlp, limit);
  // A failed or empty answer is not kept, so the next check runs the program again.
  if (answer.status == 0 && !answer.first_line.empty()) {
    std::lock_guard lock(cache_mutex);
    // The cache is read anew, since another check may have added its entry while this run went on
    // without the lock.
    remember_version(cache_file, read_version_cache(cache_file), stamp, answer.first_line);
  }
  return answer;
}

std::optional<year_month_day> version_date(std::string_view version) {
  // rest shrinks from the front as each piece is taken, so the order of the calls is the order of
  // the format.
  std::string_view rest = text::trim(version);
  const auto y = take_digits(rest, 4);
  if (!y || !take_dot(rest)) {
    return std::nullopt;
  }
  const auto m = take_digits(rest, 2);
  if (!m || !take_dot(rest)) {
    return std::nullopt;
  }
  const auto d = take_digits(rest, 2);
  // After the day comes either the end or a dot with digits only: "2025.04.30.1" passes,
  // "2025.04.30-x" does not. take_dot must come first, as it removes the dot that all_digits would
  // reject.
  if (!d || (!rest.empty() && !(take_dot(rest) && all_digits(rest)))) {
    return std::nullopt;
  }
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*m)},
                            day{static_cast<unsigned>(*d)}};
  // Digits in the right places may still name no day: "2023.02.30" is refused here.
  return date.ok() ? std::optional(date) : std::nullopt;
}

HealthNotice health_notice(const HealthFacts& facts, year_month_day today) {
  HealthNotice notice;
  notice.whereabouts = facts.whereabouts;
  // Problems are added in a fixed order: the chosen file, then yt-dlp, then ffmpeg. The breaks
  // below leave only the switch, so ffmpeg is reported in each case.
  if (!facts.chosen_missing.empty()) {
    add(notice, "所选的 yt-dlp（" + facts.chosen_missing + "）不在或无法运行，已改用自动查找",
        "在「yt-dlp 程序」中重新选择，或保留自动");
  }
  switch (facts.ytdlp) {
  case HealthFacts::Ytdlp::missing:
    add(notice, "找不到 yt-dlp（" + facts.ytdlp_path + "），无法下载",
        install_advice().install_ytdlp);
    break;
  case HealthFacts::Ytdlp::broken:
    add(notice, "yt-dlp（" + facts.ytdlp_path + "）无法运行，无法下载",
        install_advice().install_ytdlp);
    break;
  case HealthFacts::Ytdlp::runs: {
    notice.version = facts.version;
    if (!facts.plan.updater.empty()) {
      notice.update = text_of_command(facts.plan.updater);
      // The arguments are kept as a list too, because the text above has lost the program's path
      // and the bounds between arguments.
      notice.updater = facts.plan.updater;
    }
    const auto date = version_date(facts.version);
    if (!date) {
      break; // a build of its own: nothing to say about its age
    }
    // Whole days: from 2025-01-01 to 2025-06-30 is 180 and still passes, a day later is 181 and
    // warns. A version dated after today gives a negative age and passes.
    const auto age = (sys_days{today} - sys_days{*date}).count();
    if (age <= ytdlp_age_limit_days) {
      break;
    }
    const UpdatePlan& plan = facts.plan;
    // The dismissal holds for one exact version; another version that grows too old warns again.
    if (plan.at_newest_reachable && facts.dismissed_version == facts.version) {
      break; // told once, and the user has said they know
    }
    add(notice,
        "yt-dlp " + facts.version + " 已发布 " + whole_text(age) +
            " 天，B 站改版后旧版本常常无法下载" +
            (plan.at_newest_reachable ? "（这是它的安装来源中最新的版本）" : ""),
        plan.advice.empty() ? install_advice().upgrade_ytdlp : std::string_view(plan.advice));
    notice.command = plan.command;
    // Offered only along with the age warning, and only when the install can bring nothing newer;
    // otherwise the warning cannot be dismissed.
    notice.dismissible = plan.at_newest_reachable ? facts.version : "";
    break;
  }
  }
  if (!facts.ffmpeg) {
    add(notice, "找不到 ffmpeg，无法合并视频或转换为 MP3", install_advice().install_ffmpeg);
  }
  return notice;
}

std::optional<std::string> find_on_path(std::string_view name, std::string_view search_path) {
  // ';' separates the folders where '\' separates names (Windows), ':' elsewhere.
  const char separator = fs::path::preferred_separator == '\\' ? ';' : ':';
  const bool windows = separator == ';';
  while (true) {
    const std::size_t end = search_path.find(separator);
    const std::string_view folder = search_path.substr(0, end);
    // An empty entry, as in "/a::/b", is skipped and not taken as the current folder.
    if (!folder.empty()) {
      for (const std::string_view suffix : {std::string_view{}, std::string_view{".exe"}}) {
        // On Windows each folder is tried with the bare name and then with ".exe" before the next
        // folder; elsewhere only the bare name counts.
        if (!suffix.empty() && !windows) {
          continue;
        }
        const fs::path candidate = text::path_from_utf8(std::string(folder)) /
                                   text::path_from_utf8(std::string(name) + std::string(suffix));
        std::error_code ec;
        const auto status = fs::status(candidate, ec);
        constexpr auto exec =
            fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        // Folders of that name are passed over. Outside Windows one execute bit is enough, whether
        // owner's, group's or others'.
        if (!ec && fs::is_regular_file(status) &&
            (windows || (status.permissions() & exec) != fs::perms::none)) {
          return text::utf8_from_path(candidate);
        }
      }
    }
    // Tested after the folder was searched, so the last entry, which no separator follows, is
    // still looked at.
    if (end == std::string_view::npos) {
      return std::nullopt;
    }
    search_path.remove_prefix(end + 1);
  }
}

HealthFacts check_health(const Settings& settings, std::chrono::milliseconds limit,
                         const std::string& chosen, std::string* used) {
  HealthFacts facts;
  const YtdlpInUse in_use = find_ytdlp(settings, chosen, limit);
  facts.ytdlp_path = in_use.choice.candidate.path;
  facts.chosen_missing = in_use.chosen_missing;
  facts.plan = in_use.plan;
  // facts.ytdlp starts out as runs, so only the other two states set it. Version and whereabouts
  // stay empty for those.
  switch (in_use.choice.answer.state) {
  case VersionAnswer::State::runs:
    facts.version = in_use.choice.answer.version;
    facts.whereabouts = ytdlp_whereabouts(in_use, settings.ytdlp_search.home);
    break;
  case VersionAnswer::State::missing:
    facts.ytdlp = HealthFacts::Ytdlp::missing;
    break;
  case VersionAnswer::State::broken:
    facts.ytdlp = HealthFacts::Ytdlp::broken;
    break;
  }
  if (used) {
    *used = facts.ytdlp_path;
  }
  // As yt-dlp finds it, on the search path; and it must run.
  const char* path = std::getenv("PATH");
  if (const auto ffmpeg = find_on_path("ffmpeg", path ? path : "")) {
    try {
      // limit applies to this run by itself, on top of the time find_ytdlp took. Failing to start
      // or running out of time counts as having no ffmpeg.
      facts.ffmpeg = run_captured({*ffmpeg, "-version"}, limit).status == 0;
    } catch (const std::exception&) {
      facts.ffmpeg = false;
    }
  } else {
    facts.ffmpeg = false;
  }
  return facts;
}

year_month_day local_today() {
  const std::tm t = local_time(std::time(nullptr));
  // std::tm counts years from 1900 and months from 0: 125 and 6 mean July 2025.
  return year_month_day{year{t.tm_year + 1900}, month{static_cast<unsigned>(t.tm_mon + 1)},
                        day{static_cast<unsigned>(t.tm_mday)}};
}

HealthNotice health_report(const Settings& settings, const std::string& chosen,
                           const std::string& dismissed, std::string* used) {
  // A hung yt-dlp must not leave the page without an answer for long.
  constexpr std::chrono::seconds version_limit{20};
  HealthFacts facts = check_health(settings, version_limit, chosen, used);
  // check_health does not fill this in, so it has to be set before health_notice compares it with
  // the version.
  facts.dismissed_version = dismissed;
  return health_notice(facts, local_today());
}

} // namespace tolvane::download
