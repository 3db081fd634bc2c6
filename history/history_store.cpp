/*
 * Keeps the download list in memory and writes it out whole after each change. The bytes of an
 * entry sit in the shared buffer held_, and an Entry records only their offset and sizes, so
 * entries can be reordered or moved between entries_ and cleared_ without copying text, and growth
 * of held_ leaves them valid. Calls on the list take mutex_ and then run open_locked, which reads
 * the file at first need; functions ending in _locked count on the caller holding that mutex. A
 * change goes into memory first, then save_locked writes the text joined from the entries.
 */
#include "history/history_store.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <set>
#include <stdexcept>

#include "files/file_ops.h"
#include "history/free_memory.h"
#include "history/history_file.h"
#include "text/lower_case.h"
#include "text/name_bytes.h"

namespace tolvane::history {

using Json = nlohmann::ordered_json;

namespace {

constexpr const char* page_fields[] = {"file", "size", "time", "folder", "path"};

// The pointer refers into value, so it must not outlive it; null stands for a non-object, a
// missing member and a member that is not a string.
const std::string* string_member(const Json& value, const char* name) {
  if (!value.is_object()) {
    return nullptr;
  }
  const auto it = value.find(name);
  return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Entry keeps its sizes in 32 bits; a longer text is refused here, since a truncated size would
// shift where path_of and file_of look.
std::uint32_t size_of(std::size_t size) {
  if (size > UINT32_MAX) {
    throw std::runtime_error("记录太长，无法保存");
  }
  return static_cast<std::uint32_t>(size);
}

} // namespace

Store::~Store() {
  // The reading thread uses this object's members, and destroying a std::thread that is still
  // joinable ends the program.
  if (reader_.joinable()) {
    reader_.join();
  }
}

void Store::read_ahead() {
  if (reader_.joinable()) {
    return;
  }
  reader_ = std::thread([this] {
    // The thread holds the mutex for the whole read, so a call arriving meanwhile waits here for
    // the finished list.
    const std::lock_guard lock(mutex_);
    try {
      open_locked();
    } catch (const std::exception&) {
      // The next call that needs the list meets the same fault and says so.
      opened_ = false;
    }
  });
}

Json Store::list() {
  const std::lock_guard lock(mutex_);
  open_locked();
  Json items = Json::array();
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    items.push_back(Json::parse(text_of(*it)));
  }
  return items;
}

std::pair<Json, std::size_t> Store::head(std::size_t count) {
  const std::lock_guard lock(mutex_);
  open_locked();
  Json items = Json::array();
  // Stops after count entries, so only those are parsed; the length beside them also counts
  // entries that rows() leaves out as not shown.
  for (auto it = entries_.rbegin(); it != entries_.rend() && items.size() < count; ++it) {
    items.push_back(Json::parse(text_of(*it)));
  }
  return {std::move(items), entries_.size()};
}

Store::Opening Store::opening() {
  const std::lock_guard lock(mutex_);
  open_locked();
  return opening_;
}

std::string Store::rows(std::size_t from, std::size_t count, std::string_view query) {
  const std::lock_guard lock(mutex_);
  open_locked();
  std::size_t total = 0;
  std::size_t matches = 0;
  std::string listed;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!it->shown) {
      continue;
    }
    ++total;
    if (!query.empty() && file_of(*it).find(query) == std::string_view::npos) {
      continue;
    }
    // Written as a subtraction so that a huge count cannot overflow from + count; the first test
    // keeps the subtraction from wrapping. With from 2 and count 3, the matches numbered 2, 3 and
    // 4 are listed, while counting goes on to the end.
    if (matches >= from && matches - from < count) {
      if (!listed.empty()) {
        listed += ',';
      }
      listed += text_of(*it);
    }
    ++matches;
  }
  std::string out = "{\"total\": " + std::to_string(total) +
                    ", \"matches\": " + std::to_string(matches) + ", \"rows\": [";
  out += listed;
  out += "]}";
  return out;
}

void Store::add(const Json& entry) {
  std::string texts;
  Entry added = entry_of(entry, texts, /*known=*/true);
  const std::lock_guard lock(mutex_);
  open_locked();
  // entry_of measured the offset within the separate string texts, where it is 0; it has to become
  // the place in held_ where those texts are about to land.
  added.at = held_.size();
  held_ += texts;
  entries_.push_back(added);
  save_locked();
}

bool Store::has_path(const std::string& path) {
  const std::lock_guard lock(mutex_);
  open_locked();
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return path_of(e) == path; });
}

bool Store::knows_file(const std::string& path) {
  const std::lock_guard lock(mutex_);
  open_locked();
  // An entry the last clear took still has its path in held_, so cleared_ is searched like the
  // list; known_gone_ answers for entries whose bytes may already be gone.
  const auto names = [&](const Entry& e) { return e.known && path_of(e) == path; };
  return std::any_of(entries_.begin(), entries_.end(), names) ||
         std::any_of(cleared_.begin(), cleared_.end(), names) || known_gone_.count(path) > 0;
}

void Store::replace(const Json& items) {
  if (!items.is_array()) {
    throw std::runtime_error("下载记录必须是一个列表");
  }
  std::string held;
  std::vector<Entry> replaced;
  replaced.reserve(items.size());
  // The items come newest first and entries_ is oldest first, hence the backward walk. All of it
  // is built before the lock is taken, so an item that cannot be written throws with the present
  // list untouched.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    replaced.push_back(entry_of(*it, held, /*known=*/false));
  }
  const std::lock_guard lock(mutex_);
  open_locked();
  // The known paths must be copied out before held_ is replaced, because path_of reads them from
  // the old buffer.
  for (const std::vector<Entry>* gone : {&entries_, &cleared_}) {
    for (const Entry& e : *gone) {
      if (e.known && e.path_size > 0) {
        known_gone_.emplace(path_of(e));
      }
    }
  }
  held_ = std::move(held);
  dropped_ = 0;
  entries_ = std::move(replaced);
  cleared_.clear();
  save_locked();
}

std::size_t Store::clear() {
  const std::lock_guard lock(mutex_);
  open_locked();
  const std::size_t count = entries_.size();
  // Only one clear can be undone: entries of the clear before it are given up here, and their
  // bytes count as dropped. Those cleared now keep their bytes in held_ for undo_clear.
  for (const Entry& e : cleared_) {
    forget_locked(e);
  }
  cleared_ = std::move(entries_);
  entries_.clear();
  save_locked();
  compact_locked();
  return count;
}

std::size_t Store::undo_clear() {
  const std::lock_guard lock(mutex_);
  open_locked();
  const std::size_t count = cleared_.size();
  if (count == 0) {
    return 0;
  }
  // Oldest first: what the clear took goes below what came since.
  std::vector<Entry> restored = std::move(cleared_);
  cleared_.clear();
  // If the clear took A and B and C was added since, entries_ becomes A, B, C, and the page sees
  // C, B, A.
  restored.insert(restored.end(), entries_.begin(), entries_.end());
  entries_ = std::move(restored);
  save_locked();
  return count;
}

bool Store::remove(const std::string& path) {
  const std::lock_guard lock(mutex_);
  open_locked();
  const auto newest = std::find_if(entries_.rbegin(), entries_.rend(),
                                   [&](const Entry& e) { return path_of(e) == path; });
  if (newest == entries_.rend()) {
    return false;
  }
  const Entry gone = *newest;
  // A reverse iterator's base() is one element past the one it refers to, so it is advanced first:
  // for C in A, B, C, next(newest).base() points at C itself.
  entries_.erase(std::next(newest).base());
  save_locked();
  forget_locked(gone);
  compact_locked();
  return true;
}

void Store::forget_locked(const Entry& e) {
  if (e.known && e.path_size > 0) {
    // Copies the path while held_ still has it; a later compaction discards the bytes of dropped
    // entries.
    known_gone_.emplace(path_of(e));
  }
  dropped_ += std::size_t{e.text_size} + e.path_size + e.file_size;
}

void Store::compact_locked() {
  // Rebuilding waits until at least 1 MiB is unused and that is at least half of the buffer: with
  // 6 MiB held, 2 MiB dropped is left alone and 3 MiB is compacted.
  if (dropped_ < (1u << 20) || dropped_ < held_.size() / 2) {
    return;
  }
  std::string held;
  held.reserve(held_.size() - dropped_);
  for (std::vector<Entry>* kept : {&entries_, &cleared_}) {
    for (Entry& e : *kept) {
      const std::size_t size = std::size_t{e.text_size} + e.path_size + e.file_size;
      const std::size_t at = held.size();
      // Text, path and name lie side by side, so one append moves all three and only the offset
      // changes. Entries in cleared_ move too, or an undo would read wrong bytes.
      held.append(held_, e.at, size);
      e.at = at;
    }
  }
  held_ = std::move(held);
  dropped_ = 0;
  return_free_memory();
}

void Store::open_locked() {
  if (opened_) {
    return;
  }
  opened_ = true;
  // Newest first in the file; held oldest first.
  std::vector<Entry> read;
  std::set<std::string> folders;
  const OpenedFile file = open_history_file(
      path_,
      [&](Json&& value) {
        Entry e = entry_of(value, held_, /*known=*/true);
        read.push_back(e);
        if (const std::string* folder = string_member(value, "folder");
            folder != nullptr && !folder->empty()) {
          folders.insert(text::unescape_name_bytes(*folder));
        }
      },
      [&] {
        // Elements already delivered come again if they are recovered, so all that was gathered
        // from them is emptied, or they would appear twice.
        read.clear();
        held_.clear();
        folders.clear();
      });
  entries_.assign(read.rbegin(), read.rend());
  // Assigning a new vector frees the storage, which clear() would keep, before free memory is
  // handed back below.
  read = std::vector<Entry>();
  held_.shrink_to_fit();
  opening_ = {file.moved_to, file.unmovable, entries_.size(),
              std::vector<std::string>(folders.begin(), folders.end())};
  return_free_memory();
}

std::string Store::text() {
  const std::lock_guard lock(mutex_);
  open_locked();
  return text_locked();
}

void Store::save_locked() {
  // Throws before anything is written; the change the caller made stays in memory.
  if (!opening_.unmovable.empty()) {
    throw std::runtime_error("下载记录文件 " + path_ + " 已损坏又无法移开（" + opening_.unmovable +
                             "），为免覆盖，不再保存");
  }
  save_history_text_for_user(path_, text_locked());
}

// The file's text put together from the entries' own (write_history_text's form for the list).
std::string Store::text_locked() const {
  if (entries_.empty()) {
    return "[]";
  }
  const std::string_view line_end = files::system_line_end();
  // Two brackets and the last line end, then per entry a line end, a space and a comma. This is
  // one byte over, as the first entry has no comma: two 10-byte entries with a one-byte line end
  // reserve 29 and use 28.
  std::size_t length = 2 + line_end.size();
  for (const Entry& e : entries_) {
    length += e.text_size + line_end.size() + 2;
  }
  std::string text;
  text.reserve(length);
  text += '[';
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it != entries_.rbegin()) {
      text += ',';
    }
    text += line_end;
    text += ' ';
    text += text_of(*it);
  }
  text += line_end;
  text += ']';
  return text;
}

Store::Entry Store::entry_of(const Json& value, std::string& into, bool known) {
  Entry entry;
  entry.at = into.size();
  entry.known = known;
  try {
    const std::size_t before = into.size();
    write_history_element_to(into, value);
    entry.text_size = size_of(into.size() - before);
  } catch (const std::invalid_argument& e) {
    into.resize(entry.at);
    throw std::runtime_error(std::string("记录无法写成文件：") + e.what());
  }
  if (const std::string* path = string_member(value, "path")) {
    // The bytes on disk: the entry's text escapes what is not UTF-8.
    const std::string bytes = text::unescape_name_bytes(*path);
    entry.path_size = size_of(bytes.size());
    into += bytes;
  }
  // An empty string still counts as present. The lower-cased name is stored only for shown
  // entries, the only ones rows() searches.
  entry.shown = std::all_of(std::begin(page_fields), std::end(page_fields),
                            [&](const char* name) { return string_member(value, name); });
  if (const std::string* file = string_member(value, "file"); file != nullptr && entry.shown) {
    const std::string lower = text::lower_case(*file);
    entry.file_size = size_of(lower.size());
    into += lower;
  }
  return entry;
}

namespace {

// The page's rule for an entry's kind: 1 to 8 ASCII letters or digits after the last dot.
std::string extension_of(const std::string& file) {
  // "a.tar.GZ" gives "gz"; "name." and a name without a dot give "".
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos) {
    return "";
  }
  std::string ext = file.substr(dot + 1);
  if (ext.empty() || ext.size() > 8) {
    return "";
  }
  for (char& c : ext) {
    const auto u = static_cast<unsigned char>(c);
    // The unsigned value is needed because std::isalnum is undefined for negative characters, and
    // the 0x80 test keeps the locale from admitting other letters.
    if (u >= 0x80 || !std::isalnum(u)) {
      return "";
    }
    c = static_cast<char>(std::tolower(u));
  }
  return ext;
}

// The text with each invalid UTF-8 sequence escaped, as the page is given it (the script call
// writes its arguments so), so that the entry can be written, the page's copy is the same, and the
// path is the one on disk.
std::string as_utf8(const std::string& s) {
  return text::escape_name_bytes(s);
}

} // namespace

Json finished_entry(const std::string& file, const std::string& size, const std::string& time,
                    const std::string& folder, const std::string& path, const std::string& day) {
  // The kind needs no escaping, since extension_of returns only ASCII letters and digits or
  // nothing.
  return Json::object({{"file", as_utf8(file)},
                       {"size", as_utf8(size)},
                       {"time", as_utf8(time)},
                       {"folder", as_utf8(folder)},
                       {"path", as_utf8(path)},
                       {"kind", extension_of(file)},
                       {"date", as_utf8(day)}});
}

} // namespace tolvane::history
