// history.json: the page's list of finished downloads, written in one fixed text form and read
// back as whatever single JSON value the file holds.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "files/file_ops.h"

namespace tolvane::history {

// Lists and objects nested deeper than this are neither written nor loaded: writing, reading back
// and handing a value to the page each recurse once per level, and a file of a million "[" must
// not exhaust the stack. The page's list of records needs two levels.
inline constexpr int max_nesting = 1000;

// The file's text: UTF-8 with non-ASCII as itself, one space of indent per level, ": " after keys,
// [] and {} for empty containers, no line break after the last bracket. Only ", \, the five short
// escapes and the other controls below U+0020 (as \u00xx) are escaped; U+007F is written as itself.
// Numbers as the page's JSON.stringify writes them: integer digits for whole values below 1e21
// (3.0 gives 3, -0.0 gives 0), otherwise the shortest text that reads back as the same double;
// NaN and infinities as null. Throws std::invalid_argument for text that is not UTF-8, for
// values JSON cannot hold (binary, discarded) and for nesting beyond max_nesting, so that nothing
// is written that would not load.
std::string write_history_text(const nlohmann::ordered_json& value,
                               std::string_view line_end = files::system_line_end());

// One element of a list in that text, as it stands in the file after its line break and one
// space of indent: what write_history_text writes for it, so that a list's text can be put
// together from its elements' texts (history::Store keeps them so).
std::string write_history_element(const nlohmann::ordered_json& value,
                                  std::string_view line_end = files::system_line_end());
// The same put at the end of out (out keeps what it held before when this throws).
void write_history_element_to(std::string& out, const nlohmann::ordered_json& value,
                              std::string_view line_end = files::system_line_end());

// The single JSON value in the bytes, or nothing when they are not UTF-8, start with a byte-order
// mark, are not JSON, hold more than one value, nest deeper than max_nesting, or give one object
// the same key twice (one of the two values would be lost without a word).
std::optional<nlohmann::ordered_json> parse_history_text(std::string_view bytes);

// Replaces the file at path (UTF-8) with the items' text. The file is never left empty or partial:
// the text goes to a temporary file in the same folder, reaches the disk, and is renamed over the
// old one. On failure the old file stays as it was, no temporary file remains, and
// std::system_error or std::invalid_argument is thrown. Saves within the process take one lock,
// so that of two saves the later one's content remains.
void save_history_file(const std::string& path, const nlohmann::ordered_json& items);

// As save_history_file, with the text already written (write_history_text's form), under the
// same lock.
void save_history_text(const std::string& path, std::string_view text);

// The value the file at path holds, or an empty list when there is no file or it cannot be read
// or parsed.
nlohmann::ordered_json load_history_file(const std::string& path);

// The elements of the list that damaged bytes were meant to hold, each that reads whole on its
// own: a byte-order mark, comments and whatever follows the list's closing bracket are passed
// over; an element cut short, not UTF-8, nested too deeply or with a key twice is left out. Empty
// when the bytes do not begin a list.
nlohmann::ordered_json recover_history_entries(std::string_view bytes);

// What the page's list is at start, from the file at path.
struct OpenedHistory {
  // The list: the file's when it reads whole, else what could be recovered from it.
  nlohmann::ordered_json items = nlohmann::ordered_json::array();
  // Where a file that did not read whole as a list was moved; empty when it did, or there was
  // none.
  std::string moved_to;
  // A file that did not read whole and could not be moved aside either (why, in words): it must
  // not be saved over.
  std::string unmovable;
};

// Reads the history at path. A file that is not one whole JSON list is never replaced: it is
// moved aside (move_aside), and the entries recovered from it become the new file, so that the
// list the page is given is the one on disk.
OpenedHistory
open_history_file(const std::string& path,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The same rules with the list handed over one entry at a time, oldest last as in the file, so
// that no tree of the whole list is built: element is called for each entry of a file that reads
// whole; for one that does not, restart is called first (forget what element was given), then
// element for each entry recovered.
struct OpenedFile {
  std::string moved_to;  // as OpenedHistory's
  std::string unmovable; // as OpenedHistory's
};
OpenedFile
open_history_file(const std::string& path,
                  const std::function<void(nlohmann::ordered_json&&)>& element,
                  const std::function<void()>& restart,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Whether the bytes are what parse_history_text reads whole as a list, calling element for each
// of the list's elements in order as it is read (for bytes that are not, element may have been
// called for the elements before the fault).
bool read_history_list(std::string_view bytes,
                       const std::function<void(nlohmann::ordered_json&&)>& element);

// The first count elements of the list in the file at path and how many elements it has, read
// from the file's text without checking the rest of it (open_history_file does that): nothing
// when the file is not there, does not begin as a list, is not closed, or one of those elements
// does not read whole.
struct HistoryHead {
  nlohmann::ordered_json top = nlohmann::ordered_json::array();
  std::size_t total = 0;
};
// The file is read chunk_bytes at a time (the tests cut it finer, through strings and escapes).
std::optional<HistoryHead> read_history_head(const std::string& path, std::size_t count,
                                             std::size_t chunk_bytes = 256 * 1024);

// Makes the folder of the history file at to, and gives it the history at from when it has none
// yet: an installed program's data folder takes over a list kept beside the executable once, and
// never again once it holds one of its own. The file at from stays. Throws std::system_error when
// the folder cannot be made or the copy cannot be written (nothing is lost: from stays, and a
// later start tries again).
void carry_over_history_file(const std::string& from, const std::string& to);

// The page's save: as save_history_file, with a failure as std::runtime_error in the user's words
// (the file and the system's reason, or why the list cannot be written). The previous file stays.
void save_history_for_user(const std::string& path, const nlohmann::ordered_json& items);

// As save_history_text, with a failure as std::runtime_error in the user's words.
void save_history_text_for_user(const std::string& path, std::string_view text);

// The page's load: as load_history_file, with an empty list when the file cannot be read.
nlohmann::ordered_json load_history_or_empty(const std::string& path);

} // namespace tolvane::history
