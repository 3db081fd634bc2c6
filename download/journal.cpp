/*
 * Converts the list of running downloads to JSON and back, matches folder contents against
 * recorded yt-dlp lines to find partial files, and deletes those no longer wanted. The Journal
 * methods change entries_ in memory and then rewrite the whole file from it. Each public method
 * takes mutex_ once and leaves the shared work to the _locked helpers, which must not lock again
 * because the mutex is not recursive. clear_leftovers reads the previous run's file without
 * loading it into entries_, so it has to come before the first started, whose save overwrites that
 * file.
 */
#include "download/journal.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "download/ytdlp/finished_file.h"
#include "files/file_ops.h"
#include "text/name_bytes.h"
#include "text/path_utf8.h"

namespace tolvane::download {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::optional<JournalEntry> entry_from(const json& item) {
  if (!item.is_object()) {
    return std::nullopt;
  }
  const auto id = item.find("id");
  const auto folder = item.find("folder");
  const auto lines = item.find("lines");
  if (id == item.end() || !id->is_number_integer() || folder == item.end() ||
      !folder->is_string() || folder->get_ref<const std::string&>().empty() ||
      lines == item.end() || !lines->is_array()) {
    return std::nullopt;
  }
  // An absent "failed" reads as false, while one of another type drops the whole entry, as a
  // single non-string line does below.
  const auto failed = item.find("failed");
  if (failed != item.end() && !failed->is_boolean()) {
    return std::nullopt;
  }
  JournalEntry entry{id->get<long long>(),
                     text::unescape_name_bytes(folder->get_ref<const std::string&>()),
                     {},
                     failed != item.end() && failed->get<bool>()};
  for (const json& line : *lines) {
    if (!line.is_string()) {
      return std::nullopt;
    }
    entry.lines.push_back(text::unescape_name_bytes(line.get_ref<const std::string&>()));
  }
  return entry;
}

} // namespace

std::string journal_text(const std::vector<JournalEntry>& entries) {
  json downloads = json::array();
  // A folder or a line may hold a name that is not UTF-8: the file holds it escaped.
  for (const JournalEntry& e : entries) {
    json lines = json::array();
    for (const std::string& line : e.lines) {
      lines.push_back(text::escape_name_bytes(line));
    }
    downloads.push_back({{"id", e.id},
                         {"folder", text::escape_name_bytes(e.folder)},
                         {"lines", std::move(lines)},
                         {"failed", e.failed}});
  }
  // dump() throws on a string that is not valid UTF-8, so the escaping above must come first.
  return json{{"downloads", std::move(downloads)}}.dump();
}

std::optional<std::vector<JournalEntry>> parse_journal(std::string_view text) {
  // With exceptions off, broken text gives a discarded value, which is not an object and so ends
  // in nullopt.
  const json whole = json::parse(text, nullptr, false);
  if (!whole.is_object() || !whole.contains("downloads") || !whole["downloads"].is_array()) {
    return std::nullopt;
  }
  std::vector<JournalEntry> entries;
  for (const json& item : whole["downloads"]) {
    if (auto entry = entry_from(item)) {
      entries.push_back(std::move(*entry));
    }
  }
  return entries;
}

// Replays the recorded lines into a fresh FinishedFile, then asks it about each name directly in
// the folder; subfolders are not entered. A folder that cannot be opened sets ec and gives an
// empty result.
std::vector<std::string> leftover_files(const JournalEntry& entry) {
  ytdlp::FinishedFile named;
  for (const std::string& line : entry.lines) {
    named.observe(line);
  }
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(text::path_from_utf8(entry.folder), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (named.is_partial(text::utf8_from_path(it->path().filename()))) {
      found.push_back(text::utf8_from_path(it->path()));
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::string journal_file_beside(const std::string& history_file) {
  // Without this check the result would be a bare file name, relative to the working directory.
  if (history_file.empty()) {
    return "";
  }
  return text::utf8_from_path(text::path_from_utf8(history_file).parent_path() /
                              "downloads-running.json");
}

std::vector<std::string> Journal::clear_leftovers() {
  const std::lock_guard lock(mutex_);
  if (path_.empty()) {
    return {};
  }
  std::string text;
  try {
    text = files::read_whole_file(path_);
  } catch (const std::system_error&) {
    return {}; // none there: the last run ended as it should, or never ran
  }
  std::vector<std::string> removed;
  // Text that is no journal counts as an empty list: nothing is deleted, but the file is still
  // rewritten below.
  for (const JournalEntry& entry : parse_journal(text).value_or(std::vector<JournalEntry>{})) {
    for (const std::string& path : leftover_files(entry)) {
      std::error_code ec;
      // On an error remove_all returns the largest uintmax_t, which passes the > 0 test, so ec is
      // needed too; 0 means the path was already gone.
      if (fs::remove_all(text::path_from_utf8(path), ec) > 0 && !ec) {
        removed.push_back(path);
      }
    }
  }
  save_locked();
  return removed;
}

void Journal::started(long long id, const std::string& folder) {
  const std::lock_guard lock(mutex_);
  entries_.push_back({id, folder, {}, false});
  save_locked();
}

void Journal::named(long long id, std::string_view line) {
  const std::lock_guard lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const JournalEntry& e) { return e.id == id; });
  if (it != entries_.end()) {
    it->lines.emplace_back(line);
    save_locked();
  }
}

// Must come before ended for the same id, which erases an entry not yet flagged.
void Journal::failed(long long id) {
  const std::lock_guard lock(mutex_);
  for (JournalEntry& e : entries_) {
    if (e.id == id) {
      e.failed = true;
      save_locked();
    }
  }
}

void Journal::ended(long long id) {
  const std::lock_guard lock(mutex_);
  if (std::erase_if(entries_, [&](const JournalEntry& e) { return e.id == id && !e.failed; }) > 0) {
    save_locked();
  }
}

// Expects mutex_ held and a failed entry, since one not failed would claim its own files. If
// failed 3 and running 5 both match the same partial file, it stays. The caller erases the entry.
std::vector<std::string> Journal::discard_locked(const JournalEntry& entry) const {
  std::vector<std::string> claimed;
  for (const JournalEntry& other : entries_) {
    if (!other.failed) {
      const auto files = leftover_files(other);
      claimed.insert(claimed.end(), files.begin(), files.end());
    }
  }
  std::vector<std::string> removed;
  for (const std::string& path : leftover_files(entry)) {
    std::error_code ec;
    if (std::find(claimed.begin(), claimed.end(), path) == claimed.end() &&
        fs::remove_all(text::path_from_utf8(path), ec) > 0 && !ec) {
      removed.push_back(path);
    }
  }
  return removed;
}

std::vector<std::string> Journal::discard(long long id) {
  const std::lock_guard lock(mutex_);
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [&](const JournalEntry& e) { return e.id == id && e.failed; });
  if (it == entries_.end()) {
    return {};
  }
  std::vector<std::string> removed = discard_locked(*it);
  // Only now, as discard_locked reads the entry through a reference into entries_.
  entries_.erase(it);
  save_locked();
  return removed;
}

std::vector<std::string> Journal::discard_failed() {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> removed;
  for (const JournalEntry& e : entries_) {
    if (e.failed) {
      const auto files = discard_locked(e);
      removed.insert(removed.end(), files.begin(), files.end());
    }
  }
  // Erased after the loop, because erasing inside it would invalidate the iteration.
  if (std::erase_if(entries_, [](const JournalEntry& e) { return e.failed; }) > 0) {
    save_locked();
  }
  return removed;
}

void Journal::save_locked() const {
  if (path_.empty()) {
    return;
  }
  try {
    files::replace_file_contents(path_, journal_text(entries_));
  } catch (const std::system_error&) {
    // The data folder cannot be written: the history's saves say so; this file is only a help.
  }
}

} // namespace tolvane::download
