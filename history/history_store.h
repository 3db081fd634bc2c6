// The history as the host keeps it: the program's one list of finished downloads, changed only
// here (a finish adds an entry, the page clears, undoes a clear, removes an entry) and written
// to history.json after every change. Each entry is held as the text it has in the file, so a
// save is one concatenation and one atomic replace, and the host holds about what the file holds.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::history {

class Store {
public:
  explicit Store(std::string path) : path_(std::move(path)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // The entries, newest first. The first call of any member reads the file
  // (open_history_file: a damaged one is moved aside and what it still holds is kept).
  nlohmann::ordered_json list();
  // The first count entries of list() and the length of the whole list, without reading the
  // rest back.
  std::pair<nlohmann::ordered_json, std::size_t> head(std::size_t count);
  // list() as the file's text (write_history_text's form), put together from the entries' own.
  std::string text();
  // What the first read found: where a damaged file was moved, or why it could not be (then
  // nothing is saved over it), both empty when the file read whole or there was none; and how
  // many entries the list had then.
  struct Opening {
    std::string moved_to;
    std::string unmovable;
    std::size_t entries = 0;
  };
  Opening opening();

  // Each change is saved before it returns. A failed save throws std::runtime_error in the
  // user's words and keeps the change in memory, so that the next save that succeeds has it.
  // Puts entry on top.
  void add(const nlohmann::ordered_json& entry);
  // Whether an entry of the list has this path (paths here are the bytes on disk).
  bool has_path(const std::string& path);
  // The whole list replaced by items (newest first); a clear can no longer be undone.
  void replace(const nlohmann::ordered_json& items);
  // Empties the list and keeps what it held for undo_clear; answers how many entries it held.
  std::size_t clear();
  // Puts back what the last clear took, below the entries added since; answers how many came
  // back (0 when there is no clear to undo).
  std::size_t undo_clear();
  // Removes the newest entry with this path; false when there is none.
  bool remove(const std::string& path);

private:
  struct Entry {
    std::string text; // write_history_element's form
    std::string path; // the bytes on disk (the entry's text escapes them); "" when it has none
  };

  void open_locked();
  void save_locked();
  std::string text_locked() const;
  static Entry entry_of(const nlohmann::ordered_json& value);

  const std::string path_;
  std::mutex mutex_;
  bool opened_ = false;
  Opening opening_;
  // Oldest first, so that adding on top is a push_back.
  std::vector<Entry> entries_;
  std::vector<Entry> cleared_;
};

// The entry a finished download gets: the item's five fields, its file's extension in lower case
// as kind ("" when the name has none of 1 to 8 letters or digits) and day as date (YYYY-MM-DD).
nlohmann::ordered_json finished_entry(const std::string& file, const std::string& size,
                                      const std::string& time, const std::string& folder,
                                      const std::string& path, const std::string& day);

} // namespace tolvane::history
