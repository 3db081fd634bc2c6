/*
 * Reads the preferences file once, at the first call that needs it, and answers from memory after
 * that. loaded() does this reading and takes no lock, so its callers hold the mutex, which is not
 * recursive: a method holding it must not call another that locks. A save changes memory first and
 * the file second.
 */
#include "preferences/store.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "text/name_bytes.h"
#include "text/path_utf8.h"

namespace tolvane::preferences {

const Json& Store::loaded() {
  if (!values_) {
    Opened opened = open_file(file_);
    values_ = std::move(opened.values);
    if (!opened.moved_to.empty()) {
      notice_ = "设置文件读不全，已改用默认设置；原文件已移到 " + opened.moved_to;
    } else if (!opened.unmovable.empty()) {
      unmovable_ = opened.unmovable;
      notice_ = "设置文件 " + file_ + " 读不全，也无法移开（" + opened.unmovable +
                "），本次用默认设置，改动不会保存";
    }
  }
  return *values_;
}

std::string Store::ytdlp_file() {
  const std::lock_guard lock(mutex_);
  return text::unescape_name_bytes(
      merged(loaded(), Json::object())["ytdlpFile"].get_ref<const std::string&>());
}

std::string Store::ytdlp_dismissed() {
  const std::lock_guard lock(mutex_);
  return merged(loaded(), Json::object())["ytdlpDismissed"].get<std::string>();
}

void Store::set_ytdlp_file(const std::string& path) {
  try {
    // No lock here, since save_changes takes it.
    save_changes(Json{{"ytdlpFile", text::escape_name_bytes(path)}});
  } catch (const std::exception&) {
    // Held for this run; the page hears of the failing saves through its own saves.
  }
}

Json Store::values() {
  const std::lock_guard lock(mutex_);
  return loaded();
}

void Store::save_changes(const Json& changes) {
  const std::lock_guard lock(mutex_);
  Json next = merged(loaded(), changes);
  // Set before the steps below that can throw, so the change holds for this run even when nothing
  // is written. A bad value has already thrown in merged() and leaves values_ as it was.
  values_ = next;
  if (!unmovable_.empty()) {
    throw std::runtime_error("设置未能保存：设置文件已损坏又无法移开，为免覆盖，不再保存");
  }
  try {
    save_file(file_, next);
  } catch (const std::system_error& e) {
    throw std::runtime_error("设置未能保存：" + std::string(e.what()));
  }
}

DownloadChoices Store::download_choices() {
  const std::lock_guard lock(mutex_);
  return preferences::download_choices(loaded());
}

std::string Store::damage_notice() {
  const std::lock_guard lock(mutex_);
  // Called for its effect: the first load sets notice_, which would still be empty without it.
  loaded();
  return notice_;
}

std::string Store::cookies_file_folder() {
  const std::lock_guard lock(mutex_);
  const std::string last =
      text::unescape_name_bytes(loaded()["cookiesFile"].get_ref<const std::string&>());
  return text::utf8_from_path(text::path_from_utf8(last).parent_path());
}

} // namespace tolvane::preferences
