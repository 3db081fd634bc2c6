/*
 * Answers on Windows where yt-dlp may be, how a given copy was installed and which program can
 * update it. Candidates come from the folders in the settings, pip's per-version user folders and
 * the search path, and are then narrowed to files on disk. Install facts are read from the file
 * and the folders around it, without starting another program. Lookups on disk that fail count as
 * "not there" rather than as errors.
 */
#include "os/windows_win32.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "download/health.h"
#include "download/ytdlp_places.h"
#include "text/path_utf8.h"

namespace tolvane::download {

namespace {

namespace fs = std::filesystem;

// An empty path or a failed lookup gives false; there is no check here that the file can be run.
bool is_file(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(text::path_from_utf8(path), ec);
}

// %APPDATA%\Python\Python3*: pip --user's folders, one for each Python there is.
std::vector<std::string> python_folders(const std::string& app_data) {
  std::vector<std::string> folders;
  std::error_code ec;
  const fs::path python = text::path_from_utf8(app_data) / "Python";
  // An empty app_data would make the path plain "Python" in the working directory, so the
  // condition keeps the body from running then. A missing folder sets ec, and the result is an
  // empty list.
  for (fs::directory_iterator it(python, ec), end; !app_data.empty() && !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().rfind("Python3", 0) == 0) {
      folders.push_back(text::utf8_from_path(it->path()));
    }
  }
  return folders;
}

// Binary mode matters here: text mode on Windows would turn "\r\n" into "\n" and stop at a 0x1A
// byte, so the bytes handed to file_form would not be the file's own.
std::string head_of(const std::string& path) {
  std::ifstream in(text::path_from_utf8(path), std::ios::binary);
  std::string head(512, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head;
}

// Whether the user may replace the file: it opens for writing (it is not held open by anyone).
bool user_writable(const std::string& path) {
  const std::wstring wide = text::path_from_utf8(path).wstring();
  // OPEN_EXISTING neither creates nor truncates, so the probe leaves the content as it was. The
  // open also fails while the program itself is running, because Windows refuses write access to a
  // running image; the answer holds for this moment.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return false;
  }
  ::CloseHandle(h);
  return true;
}

} // namespace

std::vector<YtdlpCandidate> ytdlp_candidates(const Settings& settings) {
  const YtdlpSearch& search = settings.ytdlp_search;
  const WindowsPlaces places{search.program_folder,
                             search.local_app_data,
                             python_folders(search.app_data),
                             search.home,
                             search.data_folder,
                             settings.ytdlp,
                             find_on_path("yt-dlp", search.search_path).value_or("")};
  std::vector<YtdlpCandidate> found;
  for (YtdlpCandidate& candidate : windows_ytdlp_candidates(places)) {
    // The configured path is kept without a look at the disk, so that it can still be named when
    // the file is gone.
    if (candidate.place == YtdlpPlace::configured || is_file(candidate.path)) {
      found.push_back(std::move(candidate));
    }
  }
  return found;
}

InstallFacts install_facts(const std::string& path, const Settings& settings) {
  InstallFacts facts;
  facts.windows = true;
  facts.path = path;
  // No links are followed here, so the resolved path equals the given one.
  facts.resolved = path;
  facts.home = settings.ytdlp_search.home;
  facts.local_app_data = settings.ytdlp_search.local_app_data;
  facts.form = file_form(head_of(path));
  facts.user_writable = user_writable(path);
  // pip --user's Scripts folder sits beside the site-packages that hold yt_dlp.
  std::error_code ec;
  const fs::path scripts = text::path_from_utf8(path).parent_path();
  // For "Python311\Scripts\yt-dlp.exe" the folder is "Python311\Scripts", its parent "Python311",
  // and the folder looked for "Python311\site-packages\yt_dlp". A missing one gives false.
  facts.user_site_has_ytdlp =
      fs::is_directory(scripts.parent_path() / "site-packages" / "yt_dlp", ec);
  return facts;
}

std::optional<std::string> packaged_newer(std::chrono::milliseconds) {
  return std::nullopt; // winget's sources are not asked: that is network work
}

std::optional<std::string> updater_program(const std::string& name, const Settings& settings) {
  // Windows accepts both separators, so either one marks the name as a path, which is returned
  // unchecked.
  if (name.find('\\') != std::string::npos || name.find('/') != std::string::npos) {
    return name;
  }
  return find_on_path(name, settings.ytdlp_search.search_path);
}

} // namespace tolvane::download
