/*
 * Answers on POSIX where yt-dlp may be, how a given copy was installed and which program can
 * update it. The answers come from the file system, access(2), dpkg-query and apt-cache, and go to
 * the shared rules that judge them. Failures of these lookups are mostly turned into "no" or
 * "nothing", so a system without dpkg or apt still gets a usable result. install_facts does the
 * widest gathering, as it joins the link target, the file's first bytes, write access, pip's user
 * folder and package ownership.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include "download/health.h"
#include "download/process.h"
#include "download/ytdlp_places.h"
#include "text/path_utf8.h"

namespace tolvane::download {

namespace {

namespace fs = std::filesystem;

// is_regular_file follows links, so a link to a program counts, while a folder does not although
// it may carry the execute bit as well.
bool runnable_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(text::path_from_utf8(path), ec) &&
         ::access(path.c_str(), X_OK) == 0;
}

// At most the first 512 bytes. The string is cut to what was read, so a 100-byte file gives 100
// bytes and one that cannot be opened gives "".
std::string head_of(const std::string& path) {
  std::ifstream in(text::path_from_utf8(path), std::ios::binary);
  std::string head(512, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// pip --user's site-packages (~/.local/lib/python3.*/site-packages) hold yt_dlp.
bool user_site_has_ytdlp(const std::string& home) {
  std::error_code ec;
  const fs::path lib = text::path_from_utf8(home) / ".local" / "lib";
  // A missing lib folder sets ec and the loop never starts. Inside the loop is_directory may set
  // ec for a Python without yt_dlp, but increment writes ec anew before the condition reads it, so
  // the walk goes on to the next folder.
  for (fs::directory_iterator it(lib, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("python3", 0) == 0 &&
        fs::is_directory(it->path() / "site-packages" / "yt_dlp", ec)) {
      return true;
    }
  }
  return false;
}

// dpkg knows the file (as it is run, or where its links lead) as one of a package's.
bool owned_by_package(const std::string& path, const std::string& resolved) {
  // The fixed folders keep the user's PATH from deciding which dpkg-query answers.
  const auto dpkg = find_on_path("dpkg-query", "/usr/bin:/bin");
  if (!dpkg) {
    return false;
  }
  // dpkg records a file under the path its package installed, which may be the link or its target,
  // so both are asked. Each query has its own ten seconds, and an exception from either ends the
  // search with false.
  for (const std::string& file : {path, resolved}) {
    try {
      if (run_captured({*dpkg, "-S", file}, std::chrono::seconds(10)).status == 0) {
        return true;
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

} // namespace

std::vector<YtdlpCandidate> ytdlp_candidates(const Settings& settings) {
  const YtdlpSearch& search = settings.ytdlp_search;
  // When the search path has no yt-dlp the last field is "", a path that runnable_file turns down.
  const PosixPlaces places{search.program_folder, search.home, search.data_folder, settings.ytdlp,
                           find_on_path("yt-dlp", search.search_path).value_or("")};
  std::vector<YtdlpCandidate> found;
  for (YtdlpCandidate& candidate : posix_ytdlp_candidates(places)) {
    // The build's path stays even when it is gone: then it is what the health line names.
    if (candidate.place == YtdlpPlace::configured || runnable_file(candidate.path)) {
      found.push_back(std::move(candidate));
    }
  }
  return found;
}

InstallFacts install_facts(const std::string& path, const Settings& settings) {
  InstallFacts facts;
  facts.path = path;
  std::error_code ec;
  // canonical follows every link and needs the file to exist; when it fails, the path as given
  // stands in for the target.
  const fs::path real = fs::canonical(text::path_from_utf8(path), ec);
  facts.resolved = ec ? path : text::utf8_from_path(real);
  facts.home = settings.ytdlp_search.home;
  facts.form = file_form(head_of(path));
  const fs::path folder = text::path_from_utf8(facts.resolved).parent_path();
  // Both the folder and the file the links lead to must be writable, not the folder of the link
  // itself.
  facts.user_writable =
      ::access(folder.c_str(), W_OK) == 0 && ::access(facts.resolved.c_str(), W_OK) == 0;
  // An empty home would make the folder ".local/lib" relative to the working directory, hence the
  // check first.
  facts.user_site_has_ytdlp = !facts.home.empty() && user_site_has_ytdlp(facts.home);
  // Asked whoever runs the program: root may write into /usr/bin, and its files are still dpkg's.
  facts.packaged = owned_by_package(path, facts.resolved);
  return facts;
}

std::optional<std::string> packaged_newer(std::chrono::milliseconds limit) {
  const auto apt_cache = find_on_path("apt-cache", "/usr/bin:/bin");
  if (!apt_cache) {
    return std::nullopt;
  }
  try {
    const CapturedRun run = run_captured({*apt_cache, "policy", "yt-dlp"}, limit);
    // A failed run reads the same as no newer version, so the caller needs no error path.
    return run.status == 0 ? apt_newer_candidate(run.out) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> updater_program(const std::string& name, const Settings& settings) {
  // A name with a slash is already a path and is returned without looking whether the file is
  // there.
  if (name.find('/') != std::string::npos) {
    return name;
  }
  if (auto found = find_on_path(name, settings.ytdlp_search.search_path)) {
    return found;
  }
  // pipx installed with pip --user lives in ~/.local/bin, which a desktop session may leave off
  // PATH.
  const std::string local = settings.ytdlp_search.home + "/.local/bin/" + name;
  // With home empty, local would be a path such as "/.local/bin/pipx" at the root, so that case is
  // ruled out.
  if (!settings.ytdlp_search.home.empty() && runnable_file(local)) {
    return local;
  }
  return std::nullopt;
}

} // namespace tolvane::download
