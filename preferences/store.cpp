#include "preferences/store.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "text/path_utf8.h"

namespace tolvane::preferences {

const Json& Store::loaded() {
  if (!values_) {
    values_ = load_file(file_);
  }
  return *values_;
}

Json Store::values() {
  const std::lock_guard lock(mutex_);
  return loaded();
}

void Store::save_changes(const Json& changes) {
  const std::lock_guard lock(mutex_);
  Json next = merged(loaded(), changes);
  values_ = next;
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

std::string Store::cookies_file_folder() {
  const std::lock_guard lock(mutex_);
  const std::string last = loaded()["cookiesFile"].get<std::string>();
  return text::utf8_from_path(text::path_from_utf8(last).parent_path());
}

} // namespace tolvane::preferences
