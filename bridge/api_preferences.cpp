// The page's preference operations onto preferences::Store, and the choices every download takes
// from them.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "bridge/api.h"
#include "bridge/desktop.h"
#include "config/platform.h"
#include "text/name_bytes.h"
#include "text/path_utf8.h"

namespace tolvane {

nlohmann::ordered_json Api::loadPreferences() {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["values"] = preferences_.values();
  out["defaultFolder"] = text::escape_name_bytes(settings_.default_out);
  out["platform"] = std::string(config::platform_name());
  return out;
}

namespace {

bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(text::path_from_utf8(path), ec);
}

} // namespace

// yt-dlp writes its cookie jar back into the cookies file: a new one must be a file the user
// picked with the chooser, and still a file. The one remembered from an earlier run stays as it is
// (a download says so when it has gone).
void Api::check_cookies_file(const nlohmann::ordered_json& changes) {
  const auto given = changes.find("cookiesFile");
  if (given == changes.end() || !given->is_string() ||
      given->get_ref<const std::string&>().empty()) {
    return;
  }
  const std::string path = text::unescape_name_bytes(given->get_ref<const std::string&>());
  const nlohmann::ordered_json values = preferences_.values();
  const auto remembered = values.find("cookiesFile");
  if (remembered != values.end() && *remembered == *given) {
    return;
  }
  if (!known_.has_chosen_cookies(path)) {
    throw std::invalid_argument("Cookies 文件只能用“选择文件”选取：" +
                                given->get_ref<const std::string&>());
  }
  if (!is_regular_file(path)) {
    throw std::invalid_argument("Cookies 文件不是一个存在的普通文件：" +
                                given->get_ref<const std::string&>());
  }
}

void Api::savePreferences(const nlohmann::ordered_json& changes) {
  // The yt-dlp to run comes from the host's chooser only: the page may ask for 自动, never a path.
  if (changes.is_object() && changes.contains("ytdlpFile")) {
    throw std::invalid_argument("ytdlpFile is set by pickYtdlpFile and useAutomaticYtdlp only");
  }
  check_cookies_file(changes);
  preferences_.save_changes(changes);
}

DownloadChoices Api::download_choices() {
  return preferences_.download_choices();
}

std::optional<preferences::Rect> Api::window_place() {
  return preferences::window_place(preferences_.values());
}

bool Api::window_maximized() {
  return preferences::window_maximized(preferences_.values());
}

void Api::remember_window_place(const preferences::Rect& place, bool maximized) {
  try {
    preferences_.save_changes({{"window", preferences::window_place_value(place, maximized)}});
  } catch (const std::exception&) {
    // A place that cannot be saved only means the next start opens at the default size.
  }
}

void Api::pickCookiesFile(std::function<void(std::string)> done) {
  // The chooser starts where the last cookies.txt was.
  desktop_.pick_file(preferences_.cookies_file_folder(),
                     [this, done = std::move(done)](std::string path) {
                       known_.add_chosen_cookies(path);
                       done(text::escape_name_bytes(path));
                     });
}

} // namespace tolvane
