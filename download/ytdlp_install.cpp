/*
 * Works out which yt-dlp to run and how to update it, purely from values passed in. The candidate
 * functions build an ordered list of paths, and choose_newest asks each for its version through a
 * callback and picks one. For an installed file, file_form reads its first bytes, classify_install
 * combines that form with paths and ownership, and update_plan turns the resulting kind into a
 * command or an updater. The order of candidates and of the checks in classify_install is part of
 * the rules, as the earlier one wins.
 */
#include "download/ytdlp_install.h"

#include <algorithm>
#include <chrono>

#include "download/health.h"
#include "text/unicode.h"

namespace tolvane::download {

namespace {

// Blank paths are dropped, which is how a place that does not exist on this system disappears.
// Paths are compared as exact text, and a repeated one keeps its first label: a configured path
// equal to the user install stays user_install.
void add_candidate(std::vector<YtdlpCandidate>& list, std::string path, YtdlpPlace place) {
  if (path.empty()) {
    return;
  }
  const bool named = std::any_of(list.begin(), list.end(),
                                 [&](const YtdlpCandidate& c) { return c.path == path; });
  if (!named) {
    list.push_back({std::move(path), place});
  }
}

// A blank folder gives "", not a path at the root. An empty name gives the folder with its
// separator at the end, which under() relies on.
std::string joined(const std::string& folder, std::string_view name, char separator) {
  if (folder.empty()) {
    return "";
  }
  const bool ends = folder.back() == separator;
  return folder + (ends ? "" : std::string(1, separator)) + std::string(name);
}

// An empty prefix matches nothing here, unlike the standard library's starts_with, which accepts
// it for any text.
bool starts_with(std::string_view text, std::string_view prefix) {
  return !prefix.empty() && text.substr(0, prefix.size()) == prefix;
}

// Windows compares paths without regard to case or to which slash.
std::string folded(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') {
      c = '\\';
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

// The folder is compared with its closing separator, so "/home/a/.local/binx/yt-dlp" is not under
// "/home/a/.local/bin".
bool under(std::string_view path, const std::string& folder, bool windows) {
  if (folder.empty()) {
    return false;
  }
  if (windows) {
    return starts_with(folded(path), folded(joined(folder, "", '\\')));
  }
  return starts_with(path, joined(folder, "", '/'));
}

} // namespace

std::vector<YtdlpCandidate> posix_ytdlp_candidates(const PosixPlaces& p) {
  std::vector<YtdlpCandidate> list;
  add_candidate(list, joined(p.program_folder, "yt-dlp", '/'), YtdlpPlace::beside_program);
  add_candidate(list, joined(p.home, ".local/bin/yt-dlp", '/'), YtdlpPlace::user_install);
  add_candidate(list, joined(p.data_folder, "yt-dlp", '/'), YtdlpPlace::data_folder);
  add_candidate(list, p.configured, YtdlpPlace::configured);
  add_candidate(list, p.on_search_path, YtdlpPlace::search_path);
  return list;
}

std::vector<YtdlpCandidate> windows_ytdlp_candidates(const WindowsPlaces& p) {
  std::vector<YtdlpCandidate> list;
  add_candidate(list, joined(p.program_folder, "yt-dlp.exe", '\\'), YtdlpPlace::beside_program);
  add_candidate(list, joined(p.local_app_data, "Microsoft\\WinGet\\Links\\yt-dlp.exe", '\\'),
                YtdlpPlace::user_install);
  // The newest Python first: its pip is the one `py` runs.
  std::vector<std::string> pythons = p.python_folders;
  // Longer names go first because plain text order would put Python39 before Python310; at equal
  // length text order is enough, so Python313 comes before Python312.
  std::sort(pythons.begin(), pythons.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a > b;
  });
  for (const std::string& python : pythons) {
    add_candidate(list, joined(python, "Scripts\\yt-dlp.exe", '\\'), YtdlpPlace::user_install);
  }
  add_candidate(list, joined(p.user_profile, ".local\\bin\\yt-dlp.exe", '\\'),
                YtdlpPlace::user_install);
  add_candidate(list, joined(p.data_folder, "yt-dlp.exe", '\\'), YtdlpPlace::data_folder);
  add_candidate(list, p.configured, YtdlpPlace::configured);
  add_candidate(list, p.on_search_path, YtdlpPlace::search_path);
  return list;
}

std::optional<YtdlpChoice> choose_newest(const std::vector<YtdlpCandidate>& candidates,
                                         const VersionOf& version_of) {
  std::optional<YtdlpChoice> best;
  std::optional<std::chrono::sys_days> best_date;
  std::optional<YtdlpChoice> fallback;
  for (const YtdlpCandidate& candidate : candidates) {
    YtdlpChoice here{candidate, version_of(candidate.path)};
    if (here.answer.state != VersionAnswer::State::runs) {
      // Kept in case nothing runs: the first failure is remembered, and the first configured one
      // takes its place. Later failures change nothing.
      if (!fallback || (candidate.place == YtdlpPlace::configured &&
                        fallback->candidate.place != YtdlpPlace::configured)) {
        fallback = here;
      }
      continue;
    }
    const auto date = version_date(here.answer.version);
    const std::optional<std::chrono::sys_days> days =
        date ? std::optional(std::chrono::sys_days{*date}) : std::nullopt;
    // The strict comparison leaves a tie with the earlier candidate. A version without a date gets
    // in only while best is empty, and the first dated one then replaces it.
    if (!best || (days && (!best_date || *days > *best_date))) {
      best = std::move(here);
      // Must change together with best, or the next candidate would be measured against the wrong
      // date.
      best_date = days;
    }
  }
  return best ? best : fallback;
}

FileForm file_form(std::string_view head) {
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  if (starts_with(head, "\x7f"
                        "ELF") ||
      starts_with(head, "MZ") || starts_with(head, "\xcf\xfa\xed\xfe") ||
      starts_with(head, "\xca\xfe\xba\xbe")) {
    return FileForm::binary;
  }
  if (!starts_with(head, "#!")) {
    return FileForm::unknown;
  }
  const std::size_t line_end = head.find('\n');
  // head must reach past the first line for a zipapp to be recognised; if it ends before the line
  // break, the answer is script.
  if (line_end == std::string_view::npos) {
    return FileForm::script;
  }
  return starts_with(head.substr(line_end + 1), "PK\x03\x04") ? FileForm::zipapp : FileForm::script;
}

// The first check that fits decides, so the order matters: a pipx entry in ~/.local/bin is also a
// script there, and would pass for pip's if the user's site-packages held yt_dlp too.
InstallKind classify_install(const InstallFacts& f) {
  const bool w = f.windows;
  const std::string pipx_venv = w ? joined(f.home, "pipx\\venvs\\yt-dlp", '\\')
                                  : joined(f.home, ".local/share/pipx/venvs/yt-dlp", '/');
  const std::string pipx_bin = w ? joined(f.home, ".local\\bin", '\\') : "";
  // The resolved path is tested as well because pipx puts a link in its bin folder that leads into
  // the venv. On Windows, being in .local\bin is enough.
  if (under(f.resolved, pipx_venv, w) || under(f.path, pipx_venv, w) ||
      (w && under(f.path, pipx_bin, w))) {
    return InstallKind::pipx;
  }
  if (w && under(f.path, joined(f.local_app_data, "Microsoft\\WinGet", '\\'), w)) {
    return InstallKind::winget;
  }
  if (f.packaged) {
    return InstallKind::debian_package;
  }
  // The Windows pip check below does not look at the form, so scripts have to be turned away
  // before it.
  if (w && f.form == FileForm::script) {
    return InstallKind::unknown;
  }
  const std::string user_bin = w ? "" : joined(f.home, ".local/bin", '/');
  // Being in the right folder is not enough: the user's site-packages must hold yt_dlp. On POSIX
  // the file must also be a script, so a zipapp placed in ~/.local/bin goes on to the standalone
  // check.
  const bool pip_entry =
      w ? f.path.find("\\Python\\Python3") != std::string::npos && f.user_site_has_ytdlp
        : under(f.path, user_bin, w) && f.form == FileForm::script && f.user_site_has_ytdlp;
  if (pip_entry) {
    return InstallKind::pip_user;
  }
  // yt-dlp's own release files update themselves (-U) where the user may replace them.
  if ((f.form == FileForm::zipapp || f.form == FileForm::binary) && f.user_writable &&
      !(w && f.path.find("\\Scripts\\") != std::string::npos)) {
    return InstallKind::standalone;
  }
  return InstallKind::unknown;
}

std::string upstream_version(std::string_view v) {
  v = text::trim(v);
  // Drops a Debian epoch first: "1:2025.04.30-1" becomes "2025.04.30-1", and the cut below leaves
  // "2025.04.30".
  if (const auto colon = v.find(':'); colon != std::string_view::npos) {
    v.remove_prefix(colon + 1);
  }
  return std::string(v.substr(0, v.find_first_of("-~+")));
}

// The two versions are compared for equality only, not ordered; which version is the candidate is
// apt's decision. A missing field or "(none)" on either side gives no answer.
std::optional<std::string> apt_newer_candidate(std::string_view policy) {
  const auto field = [&](std::string_view name) -> std::string {
    std::size_t at = 0;
    while (at < policy.size()) {
      // min turns npos into the end of the text, so a last line without a line break is read too,
      // and at then passes the end and stops the loop.
      const std::size_t end = std::min(policy.find('\n', at), policy.size());
      const std::string_view line = text::trim(policy.substr(at, end - at));
      if (starts_with(line, name)) {
        return std::string(text::trim(line.substr(name.size())));
      }
      at = end + 1;
    }
    return "";
  };
  const std::string installed = field("Installed:");
  const std::string candidate = field("Candidate:");
  if (installed.empty() || installed == "(none)" || candidate.empty() || candidate == "(none)" ||
      candidate == installed) {
    return std::nullopt;
  }
  return candidate;
}

// Each kind fills either updater or command, never both. path matters only for a standalone file,
// and newer only for a Debian package.
UpdatePlan update_plan(InstallKind kind, const std::string& path,
                       const std::optional<std::string>& newer, bool windows) {
  UpdatePlan plan;
  switch (kind) {
  case InstallKind::pipx:
    plan.updater = {"pipx", "upgrade", "yt-dlp"};
    plan.advice = "点「更新」运行 pipx upgrade yt-dlp";
    break;
  case InstallKind::pip_user:
    plan.updater =
        windows
            ? std::vector<std::string>{"py", "-m", "pip", "install", "--user", "-U", "yt-dlp"}
            : std::vector<std::string>{"python3", "-m", "pip", "install", "--user", "-U", "yt-dlp"};
    plan.advice = windows ? "点「更新」运行 py -m pip install --user -U yt-dlp"
                          : "点「更新」运行 python3 -m pip install --user -U yt-dlp";
    break;
  case InstallKind::standalone:
    // Runs the very file in use, by its path, not whichever yt-dlp a search of PATH would find
    // first.
    plan.updater = {path, "-U"};
    plan.advice = "点「更新」运行 yt-dlp -U";
    break;
  case InstallKind::winget:
    plan.command = "winget upgrade yt-dlp.yt-dlp";
    plan.advice = "在终端运行 winget upgrade yt-dlp.yt-dlp";
    break;
  case InstallKind::debian_package:
    // newer decides between two different commands: upgrade the package in place, or add a pipx
    // install when the sources have nothing more to offer.
    if (newer) {
      plan.command = "sudo apt install --only-upgrade yt-dlp";
      plan.advice = "软件源有新版 yt-dlp " + upstream_version(*newer) +
                    "：在终端运行 sudo apt install --only-upgrade yt-dlp";
    } else {
      // The package is as new as its sources go: a user install is newer, and 自动 takes it.
      plan.command = "sudo apt install pipx && pipx install yt-dlp";
      plan.advice = "软件源中已没有更新的 yt-dlp：在终端运行 sudo apt install pipx && pipx install "
                    "yt-dlp，Tolvane 会自动改用 ~/.local/bin/yt-dlp";
      plan.at_newest_reachable = true;
    }
    break;
  case InstallKind::unknown:
    if (windows) {
      plan.command = "winget install yt-dlp.yt-dlp";
      plan.advice = "在终端运行 winget install yt-dlp.yt-dlp，Tolvane 会自动找到它";
    } else {
      plan.command = "pipx install yt-dlp";
      plan.advice = "在终端运行 pipx install yt-dlp（没有 pipx 时先 sudo apt install pipx），"
                    "Tolvane 会自动改用 ~/.local/bin/yt-dlp";
    }
    break;
  }
  return plan;
}

} // namespace tolvane::download
