/*
 * Settles which folder downloads go to, starting from typed or configured text. settle_folder
 * works on the text alone, and usable_default_folder and chooser_start pass their text through it
 * before they ask the file system what exists. create_folder is the one step that changes the
 * disk.
 */
#include "download/folders.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "text/path_utf8.h"
#include "text/unicode.h"

namespace tolvane::download {

namespace {

namespace fs = std::filesystem;

// "~" alone or followed by a separator; "~name" is another user's home, which is not offered.
bool starts_with_home(std::string_view folder) {
  return folder.starts_with('~') &&
         (folder.size() == 1 || folder[1] == '/' || fs::path::preferred_separator == folder[1]);
}

bool is_directory(const std::string& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_directory(text::path_from_utf8(folder), ec);
}

} // namespace

SettledFolder settle_folder(std::string_view folder, std::string_view default_out,
                            std::string_view home) {
  const std::string_view trimmed = text::trim(folder);
  // A default taken here goes through the same steps, so it may begin with "~" but must end up
  // absolute.
  std::string chosen(trimmed.empty() ? default_out : trimmed);
  if (starts_with_home(chosen)) {
    if (home.empty()) {
      return {{}, "无法确定主文件夹，请填写完整路径：" + chosen};
    }
    // Separators after "~" are dropped because joining an absolute path would replace home:
    // "/home/a" joined with "/v" is just "/v".
    const std::string rest = chosen.substr(1);
    const std::size_t skip = rest.find_first_not_of("/\\");
    chosen = text::utf8_from_path(
        text::path_from_utf8(std::string(home)) /
        text::path_from_utf8(skip == std::string::npos ? std::string() : rest.substr(skip)));
    // A lone "~" joins an empty path, which leaves "/home/a/"; the separator is cut, but a home of
    // "/" keeps its only character.
    if (chosen.size() > 1 && (chosen.back() == '/' || chosen.back() == '\\')) {
      chosen.pop_back();
    }
  }
  if (!text::path_from_utf8(chosen).is_absolute()) {
    return {{}, "保存文件夹须是完整路径（如 /home/你的名字/视频 或 ~/视频）：" + chosen};
  }
  return {chosen, {}};
}

std::string usable_default_folder(std::string_view configured, std::string_view desktop,
                                  std::string_view home) {
  // With no default to fall back on, blank configured text is refused and so returned unchanged.
  const SettledFolder settled = settle_folder(configured, "", home);
  if (!settled.ok() || text::trim(desktop).empty()) {
    return std::string(configured);
  }
  const fs::path folder = text::path_from_utf8(settled.folder);
  // The parent is what counts; the folder itself may not exist yet. A path with no last name, such
  // as a root, gives nothing to put on the desktop.
  if (is_directory(text::utf8_from_path(folder.parent_path())) || !folder.has_filename()) {
    return std::string(configured);
  }
  return text::utf8_from_path(text::path_from_utf8(desktop) / folder.filename());
}

std::string chooser_start(std::string_view typed, std::string_view default_out,
                          std::string_view home) {
  if (!text::trim(typed).empty()) {
    const SettledFolder own = settle_folder(typed, default_out, home);
    if (own.ok() && is_directory(own.folder)) {
      return own.folder;
    }
  }
  const SettledFolder fallback = settle_folder("", default_out, home);
  if (!fallback.ok()) {
    return {};
  }
  // Climbs one level at a time: for "/a/b/c" with only "/a" there, it tries all three and returns
  // "/a". A root is its own parent, which ends the loop.
  for (fs::path at = text::path_from_utf8(fallback.folder);; at = at.parent_path()) {
    if (is_directory(text::utf8_from_path(at))) {
      return text::utf8_from_path(at);
    }
    if (at == at.parent_path()) {
      return {};
    }
  }
}

void create_folder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(text::path_from_utf8(folder), ec);
  // An existing folder sets no error, so ec is tested and not the returned bool.
  if (ec) {
    throw std::runtime_error("无法创建文件夹 " + folder + ": " + ec.message());
  }
}

} // namespace tolvane::download
