#include "history/history_store.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "files/file_ops.h"
#include "history/free_memory.h"
#include "history/history_file.h"
#include "text/name_bytes.h"

namespace tolvane::history {

using Json = nlohmann::ordered_json;

Json Store::list() {
  const std::lock_guard lock(mutex_);
  open_locked();
  Json items = Json::array();
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    items.push_back(Json::parse(it->text));
  }
  return items;
}

std::pair<Json, std::size_t> Store::head(std::size_t count) {
  const std::lock_guard lock(mutex_);
  open_locked();
  Json items = Json::array();
  for (auto it = entries_.rbegin(); it != entries_.rend() && items.size() < count; ++it) {
    items.push_back(Json::parse(it->text));
  }
  return {std::move(items), entries_.size()};
}

Store::Opening Store::opening() {
  const std::lock_guard lock(mutex_);
  open_locked();
  return opening_;
}

void Store::add(const Json& entry) {
  Entry added = entry_of(entry);
  const std::lock_guard lock(mutex_);
  open_locked();
  entries_.push_back(std::move(added));
  save_locked();
}

bool Store::has_path(const std::string& path) {
  const std::lock_guard lock(mutex_);
  open_locked();
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const Entry& e) { return e.path == path; });
}

void Store::replace(const Json& items) {
  if (!items.is_array()) {
    throw std::runtime_error("下载记录必须是一个列表");
  }
  std::vector<Entry> replaced;
  replaced.reserve(items.size());
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    replaced.push_back(entry_of(*it));
  }
  const std::lock_guard lock(mutex_);
  open_locked();
  entries_ = std::move(replaced);
  cleared_.clear();
  save_locked();
}

std::size_t Store::clear() {
  const std::lock_guard lock(mutex_);
  open_locked();
  const std::size_t count = entries_.size();
  cleared_ = std::move(entries_);
  entries_.clear();
  save_locked();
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
  restored.insert(restored.end(), std::make_move_iterator(entries_.begin()),
                  std::make_move_iterator(entries_.end()));
  entries_ = std::move(restored);
  save_locked();
  return count;
}

bool Store::remove(const std::string& path) {
  const std::lock_guard lock(mutex_);
  open_locked();
  const auto newest = std::find_if(entries_.rbegin(), entries_.rend(),
                                   [&](const Entry& e) { return e.path == path; });
  if (newest == entries_.rend()) {
    return false;
  }
  entries_.erase(std::next(newest).base());
  save_locked();
  return true;
}

void Store::open_locked() {
  if (opened_) {
    return;
  }
  opened_ = true;
  OpenedHistory opened = open_history_file(path_);
  opening_ = {std::move(opened.moved_to), std::move(opened.unmovable), opened.items.size()};
  entries_.reserve(opened.items.size());
  for (auto it = opened.items.rbegin(); it != opened.items.rend(); ++it) {
    entries_.push_back(entry_of(*it));
  }
  opened.items = Json();
  return_free_memory();
}

std::string Store::text() {
  const std::lock_guard lock(mutex_);
  open_locked();
  return text_locked();
}

void Store::save_locked() {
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
  std::size_t length = 2 + line_end.size();
  for (const Entry& e : entries_) {
    length += e.text.size() + line_end.size() + 2;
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
    text += it->text;
  }
  text += line_end;
  text += ']';
  return text;
}

Store::Entry Store::entry_of(const Json& value) {
  Entry entry;
  try {
    entry.text = write_history_element(value);
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("记录无法写成文件：") + e.what());
  }
  if (value.is_object()) {
    if (const auto path = value.find("path"); path != value.end() && path->is_string()) {
      entry.path = text::unescape_name_bytes(path->get_ref<const std::string&>());
    }
  }
  return entry;
}

namespace {

// The page's rule for an entry's kind: 1 to 8 ASCII letters or digits after the last dot.
std::string extension_of(const std::string& file) {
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
  return Json::object({{"file", as_utf8(file)},
                       {"size", as_utf8(size)},
                       {"time", as_utf8(time)},
                       {"folder", as_utf8(folder)},
                       {"path", as_utf8(path)},
                       {"kind", extension_of(file)},
                       {"date", as_utf8(day)}});
}

} // namespace tolvane::history
