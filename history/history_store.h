// The history as the host keeps it: the program's one list of finished downloads, changed only
// here (a finish adds an entry, the page clears, undoes a clear, removes an entry) and written
// to history.json after every change. Each entry is held as the text it has in the file, with
// its path and its lower-cased file name beside it, all in one buffer: a save is one
// concatenation and one atomic replace, a search one pass over the names, and the host holds
// little more than the file holds. The page asks for the rows it draws (rows()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tolvane::history {

class Store {
public:
  explicit Store(std::string path) : path_(std::move(path)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Starts reading the file on a thread of its own, so that the first call that needs the list
  // finds it read (or waits for the rest of the read).
  void read_ahead();

  // The entries, newest first. The first call of any member reads the file
  // (open_history_file: a damaged one is moved aside and what it still holds is kept).
  nlohmann::ordered_json list();
  // The first count entries of list() and the length of the whole list, without reading the
  // rest back.
  std::pair<nlohmann::ordered_json, std::size_t> head(std::size_t count);
  // list() as the file's text (write_history_text's form), put together from the entries' own.
  std::string text();
  // What the first read found: where a damaged file was moved, or why it could not be (then
  // nothing is saved over it), both empty when the file read whole or there was none; how
  // many entries the list had then; and the folders its entries name, each once.
  struct Opening {
    std::string moved_to;
    std::string unmovable;
    std::size_t entries = 0;
    std::vector<std::string> folders;
  };
  Opening opening();

  // The rows the page draws, as JSON text {"total": T, "matches": M, "rows": [...]}: of the
  // entries the page shows (those with the five text fields it draws, newest first), T is how
  // many there are, M how many have a file name that holds query (already lower-cased, as the
  // page's search lower-cases it; "" for all), and rows up to count of those, from the one at
  // from on, each as the file holds it.
  std::string rows(std::size_t from, std::size_t count, std::string_view query);

  // Each change is saved before it returns. A failed save throws std::runtime_error in the
  // user's words and keeps the change in memory, so that the next save that succeeds has it.
  // Puts entry on top.
  void add(const nlohmann::ordered_json& entry);
  // Whether an entry of the list has this path (paths here are the bytes on disk).
  bool has_path(const std::string& path);
  // Whether this file was named by the list as this run first read it, or by an entry added
  // since (add), whatever has been cleared or removed since; an entry of a list the page gave
  // (replace) does not count.
  bool knows_file(const std::string& path);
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
  // Where an entry's texts are in held_: its text in write_history_element's form, then its
  // path as the bytes on disk (the text escapes what is not UTF-8; "" when it has none), then
  // its file name lower-cased.
  struct Entry {
    std::size_t at = 0;
    std::uint32_t text_size = 0;
    std::uint32_t path_size = 0;
    std::uint32_t file_size = 0;
    bool shown = false; // has the five text fields the page draws
    bool known = false; // read from the file or added by a finish
  };

  void open_locked();
  void save_locked();
  std::string text_locked() const;
  std::string_view text_of(const Entry& e) const { return {held_.data() + e.at, e.text_size}; }
  std::string_view path_of(const Entry& e) const {
    return {held_.data() + e.at + e.text_size, e.path_size};
  }
  std::string_view file_of(const Entry& e) const {
    return {held_.data() + e.at + e.text_size + e.path_size, e.file_size};
  }
  // The entry for value, its texts put at the end of into.
  static Entry entry_of(const nlohmann::ordered_json& value, std::string& into, bool known);
  // Entries dropped leave their texts behind; they are let go once they are most of what is held.
  void forget_locked(const Entry& e);
  void compact_locked();

  const std::string path_;
  std::mutex mutex_;
  std::thread reader_;
  bool opened_ = false;
  Opening opening_;
  std::string held_;
  std::size_t dropped_ = 0; // bytes of held_ no entry uses
  // Oldest first, so that adding on top is a push_back.
  std::vector<Entry> entries_;
  std::vector<Entry> cleared_;
  // Known files of entries no longer held.
  std::unordered_set<std::string> known_gone_;
};

// The entry a finished download gets: the item's five fields, its file's extension in lower case
// as kind ("" when the name has none of 1 to 8 letters or digits) and day as date (YYYY-MM-DD).
nlohmann::ordered_json finished_entry(const std::string& file, const std::string& size,
                                      const std::string& time, const std::string& folder,
                                      const std::string& path, const std::string& day);

} // namespace tolvane::history
