/*
 * Remembers paths in three separate sets, for files, folders and chosen cookie files, and answers
 * whether a given one was added. Lookups compare whole strings byte for byte, so another spelling
 * of the same path is not found, and a known folder does not make the files in it known. Nothing
 * is ever removed, and one mutex guards all three sets.
 */
#include "history/known_paths.h"

#include "text/name_bytes.h"

namespace tolvane::history {

namespace {

const std::string* string_member(const nlohmann::ordered_json& item, const char* name) {
  const auto it = item.find(name);
  return it != item.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

} // namespace

void KnownPaths::add_entries(const nlohmann::ordered_json& items) {
  if (!items.is_array()) {
    return;
  }
  for (const auto& item : items) {
    if (!item.is_object()) {
      continue;
    }
    // Either field may be missing without losing the other: it becomes "", which add_file skips.
    const std::string* path = string_member(item, "path");
    const std::string* folder = string_member(item, "folder");
    // The file's names escaped (text/name_bytes.h), as the page sends them back: bytes here.
    add_file(path != nullptr ? text::unescape_name_bytes(*path) : "",
             folder != nullptr ? text::unescape_name_bytes(*folder) : "");
  }
}

void KnownPaths::add_file(const std::string& path, const std::string& folder) {
  const std::lock_guard lock(mutex_);
  if (!path.empty()) {
    files_.insert(path);
  }
  if (!folder.empty()) {
    folders_.insert(folder);
  }
}

void KnownPaths::add_folder(const std::string& folder) {
  // Takes no lock itself, because add_file locks the mutex and std::mutex cannot be locked twice
  // by one thread.
  add_file("", folder);
}

void KnownPaths::add_chosen_cookies(const std::string& path) {
  const std::lock_guard lock(mutex_);
  if (!path.empty()) {
    cookies_.insert(path);
  }
}

bool KnownPaths::has_chosen_cookies(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  return !path.empty() && cookies_.count(path) > 0;
}

bool KnownPaths::has_file(const std::string& path) const {
  const std::lock_guard lock(mutex_);
  return !path.empty() && files_.count(path) > 0;
}

bool KnownPaths::has_folder(const std::string& folder) const {
  const std::lock_guard lock(mutex_);
  return !folder.empty() && folders_.count(folder) > 0;
}

} // namespace tolvane::history
