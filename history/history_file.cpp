#include "history/history_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "files/file_ops.h"
#include "text/path_utf8.h"
#include "text/unicode.h"

namespace tolvane::history {

using files::read_whole_file;
using files::replace_file_contents;

using Json = nlohmann::ordered_json;

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// Length of the valid UTF-8 sequence that starts with the non-ASCII byte at utf8[pos], or 0 when
// the bytes there are not one: next_code_point steps over an invalid sequence one byte at a time.
std::size_t utf8_sequence_length(std::string_view utf8, std::size_t pos) {
  std::size_t next = pos;
  text::next_code_point(utf8, next);
  return next - pos > 1 ? next - pos : 0;
}

// The escapes that have a letter of their own; empty for every other character.
std::string_view short_escape(unsigned char c) {
  switch (c) {
  case '"':
    return "\\\"";
  case '\\':
    return "\\\\";
  case '\b':
    return "\\b";
  case '\f':
    return "\\f";
  case '\n':
    return "\\n";
  case '\r':
    return "\\r";
  case '\t':
    return "\\t";
  default:
    return {};
  }
}

void append_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t pos = 0; pos < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(s, pos);
      if (length == 0)
        throw std::invalid_argument("history text is not UTF-8");
      out.append(s.substr(pos, length));
      pos += length;
      continue;
    }
    if (const std::string_view escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
    ++pos;
  }
  out += '"';
}

template <typename T> void append_to_chars(std::string& out, T value, auto... format) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format...);
  if (result.ec != std::errc{})
    throw std::invalid_argument("number cannot be written");
  out.append(buffer, result.ptr);
}

// JSON.stringify's choices where they matter: whole values below 1e21 as integer digits, zero
// without a sign, non-finite values as null. Otherwise the shortest digits that read back as the
// same double, in plain decimals from 1e-4 upwards and with an exponent beyond (1e-05, 1e+21).
void append_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += '0';
    return;
  }
  const double magnitude = std::fabs(value);
  const bool plain = magnitude >= 1e-4 && magnitude < 1e21;
  append_to_chars(out, value, plain ? std::chars_format::fixed : std::chars_format::scientific);
}

class Writer {
public:
  Writer(std::string& out, std::string_view line_end) : out_(out), line_end_(line_end) {}

  void value(const Json& v, int depth) {
    switch (v.type()) {
    case Json::value_t::object:
      container(v, depth, '{', '}');
      break;
    case Json::value_t::array:
      container(v, depth, '[', ']');
      break;
    case Json::value_t::string:
      append_string(out_, v.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      out_ += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::null:
      out_ += "null";
      break;
    case Json::value_t::number_integer:
      append_to_chars(out_, v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      append_to_chars(out_, v.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      append_double(out_, v.get<double>());
      break;
    case Json::value_t::binary:
    case Json::value_t::discarded:
      throw std::invalid_argument("value has no JSON form");
    }
  }

private:
  void container(const Json& v, int depth, char open, char close) {
    if (depth >= max_nesting)
      throw std::invalid_argument("value nested too deeply");
    out_ += open;
    if (v.empty()) {
      out_ += close;
      return;
    }
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first)
        out_ += ',';
      first = false;
      line_break(depth + 1);
      if (v.is_object()) {
        append_string(out_, it.key());
        out_ += ": ";
      }
      value(*it, depth + 1);
    }
    line_break(depth);
    out_ += close;
  }

  void line_break(int depth) {
    out_ += line_end_;
    out_.append(static_cast<std::size_t>(depth), ' ');
  }

  std::string& out_;
  std::string_view line_end_;
};

// Whether the brackets outside strings open more than limit levels. Only a guard for the parser:
// text that is not JSON is refused there anyway.
bool nested_deeper_than(std::string_view bytes, int limit) {
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : bytes) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit)
        return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// Refuses an object that gives a key twice: the reader would keep one value and drop the other.
class DuplicateKeys {
public:
  bool operator()(int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
    case Json::parse_event_t::object_start:
      keys_.emplace_back();
      break;
    case Json::parse_event_t::object_end:
      keys_.pop_back();
      break;
    case Json::parse_event_t::key:
      if (!keys_.empty() && !keys_.back().insert(parsed.get<std::string>()).second)
        *found_ = true;
      break;
    default:
      break;
    }
    return true;
  }

  explicit DuplicateKeys(bool& found) : found_(&found) {}

private:
  std::vector<std::unordered_set<std::string>> keys_;
  bool* found_;
};

// The one value in text, refused as parse_history_text refuses it; comments are allowed only
// when recovering.
std::optional<Json> parse_whole(std::string_view text, int nesting_limit, bool allow_comments) {
  if (nested_deeper_than(text, nesting_limit))
    return std::nullopt;
  bool duplicate = false;
  Json value = Json::parse(text.data(), text.data() + text.size(), DuplicateKeys(duplicate),
                           /*allow_exceptions=*/false, allow_comments);
  if (value.is_discarded() || duplicate)
    return std::nullopt;
  return value;
}

// Splits the text after a list's "[" at its top-level commas, up to its "]" or the end of the
// text. Strings and comments are stepped over whole, so that a comma or bracket in them does not
// count.
class ElementSplitter {
public:
  explicit ElementSplitter(std::string_view text) : text_(text) {}

  std::vector<std::string_view> elements() {
    std::vector<std::string_view> out;
    std::size_t start = pos_;
    int depth = 0;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        skip_string();
        continue;
      }
      if (c == '/' && skip_comment())
        continue;
      if (c == '[' || c == '{') {
        ++depth;
      } else if ((c == ']' || c == '}') && depth > 0) {
        --depth;
      } else if (depth == 0 && (c == ',' || c == ']')) {
        out.push_back(text_.substr(start, pos_ - start));
        if (c == ']') {
          closed_ = true;
          return out;
        }
        start = pos_ + 1;
      }
      ++pos_;
    }
    out.push_back(text_.substr(start)); // cut short
    return out;
  }

  // Steps over white space and comments; false at the end of the text.
  bool skip_space() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
        ++pos_;
      else if (!(c == '/' && skip_comment()))
        return true;
    }
    return false;
  }

  // Whether elements() found the list's closing bracket.
  bool closed() const { return closed_; }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

private:
  // From an opening quote to just past its closing one (or to the end of a text cut short). Most
  // of a history is the text of its strings, so the quote and the escapes are looked for with
  // memchr rather than a byte at a time.
  void skip_string() {
    const char* const base = text_.data();
    const std::size_t size = text_.size();
    ++pos_;
    while (pos_ < size) {
      const void* quote_at = std::memchr(base + pos_, '"', size - pos_);
      const std::size_t quote =
          quote_at == nullptr ? size
                              : static_cast<std::size_t>(static_cast<const char*>(quote_at) - base);
      const void* escape_at = std::memchr(base + pos_, '\\', quote - pos_);
      if (escape_at == nullptr) {
        pos_ = quote == size ? size : quote + 1;
        return;
      }
      // The escape and the character it escapes, which may be a quote.
      pos_ = static_cast<std::size_t>(static_cast<const char*>(escape_at) - base) + 2;
    }
    pos_ = size;
  }

  bool skip_comment() {
    const std::string_view rest = text_.substr(pos_);
    if (rest.starts_with("//")) {
      const std::size_t end = text_.find('\n', pos_);
      pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      return true;
    }
    if (rest.starts_with("/*")) {
      const std::size_t end = text_.find("*/", pos_ + 2);
      pos_ = end == std::string_view::npos ? text_.size() : end + 2;
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  bool closed_ = false;
};

// Reads a list one element at a time, as parse_history_text reads it (the same reader, so the
// same refusals: not JSON, not UTF-8, a second value; and a key given twice in one object),
// without the whole list as one tree: each element's tree is handed on when it ends and
// dropped. Anything but a list at the top is refused too.
class ElementReader {
public:
  using Element = std::function<void(Json&&)>;
  explicit ElementReader(const Element& element) : element_(element) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) { return put(Json(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return false; }

  bool start_object(std::size_t) {
    if (!open(Json::object()))
      return false;
    keys_.emplace_back();
    return true;
  }
  bool key(Json::string_t& key) {
    if (!keys_.back().insert(key).second)
      return false; // the same key twice
    key_ = std::move(key);
    return true;
  }
  bool end_object() {
    keys_.pop_back();
    return close();
  }
  bool start_array(std::size_t) {
    if (!listed_) {
      listed_ = true; // the list itself
      return true;
    }
    return open(Json::array());
  }
  bool end_array() {
    if (open_.empty())
      return true; // the list's end
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

private:
  // A value where the reader stands: an element of the list, or inside the open element.
  bool put(Json&& value) {
    if (!listed_)
      return false; // not a list
    if (open_.empty()) {
      element_(std::move(value));
      return true;
    }
    Json& into = *open_.back();
    if (into.is_object())
      into[key_] = std::move(value);
    else
      into.push_back(std::move(value));
    return true;
  }
  bool open(Json&& container) {
    if (!listed_)
      return false;
    if (open_.empty()) {
      element_tree_ = std::move(container);
      open_.push_back(&element_tree_);
      return true;
    }
    Json& into = *open_.back();
    Json* opened = nullptr;
    if (into.is_object()) {
      into[key_] = std::move(container);
      opened = &into[key_];
    } else {
      into.push_back(std::move(container));
      opened = &into.back();
    }
    open_.push_back(opened);
    return true;
  }
  bool close() {
    open_.pop_back();
    if (open_.empty())
      element_(std::move(element_tree_));
    return true;
  }

  const Element& element_;
  bool listed_ = false;
  Json element_tree_;
  std::vector<Json*> open_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
};

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The process's one lock: saves from several threads must not overtake one another.
std::mutex save_lock;

} // namespace

std::string write_history_text(const Json& value, std::string_view line_end) {
  std::string out;
  Writer(out, line_end).value(value, 0);
  return out;
}

std::string write_history_element(const Json& value, std::string_view line_end) {
  std::string out;
  Writer(out, line_end).value(value, 1);
  return out;
}

void write_history_element_to(std::string& out, const Json& value, std::string_view line_end) {
  const std::size_t before = out.size();
  try {
    Writer(out, line_end).value(value, 1);
  } catch (...) {
    out.resize(before);
    throw;
  }
}

std::optional<Json> parse_history_text(std::string_view bytes) {
  // The JSON reader would skip a byte-order mark without a word; the file must not have one.
  // Bytes that are not UTF-8 it refuses itself: outside strings they are not JSON, and inside
  // them it checks every sequence (overlong forms and surrogates included).
  if (bytes.starts_with(byte_order_mark))
    return std::nullopt;
  return parse_whole(bytes, max_nesting, /*allow_comments=*/false);
}

Json recover_history_entries(std::string_view bytes) {
  Json entries = Json::array();
  if (bytes.starts_with(byte_order_mark))
    bytes.remove_prefix(byte_order_mark.size());
  ElementSplitter splitter(bytes);
  if (!splitter.skip_space() || !splitter.take('['))
    return entries;
  for (const std::string_view element : splitter.elements()) {
    if (is_blank(element))
      continue;
    // The list itself is one level of the file's nesting.
    if (auto value = parse_whole(element, max_nesting - 1, /*allow_comments=*/true))
      entries.push_back(std::move(*value));
  }
  return entries;
}

bool read_history_list(std::string_view bytes, const std::function<void(Json&&)>& element) {
  if (bytes.starts_with(byte_order_mark) || nested_deeper_than(bytes, max_nesting))
    return false;
  ElementReader reader(element);
  return Json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &reader,
                         Json::input_format_t::json, /*strict=*/true);
}

namespace {

// The list's top-level elements counted as the file's text streams by, the first `keep` of them
// kept as text: one pass over the bytes with a buffer of its own, never the whole file in memory
// (a history of 50,000 entries is read before the first frame). Refuses what the whole read
// would have to judge: no list, a comment, a text cut short.
class HeadScanner {
public:
  explicit HeadScanner(std::size_t keep) : keep_(keep) {}

  // False once the text is refused; done() once the list has closed.
  bool feed(std::string_view chunk) {
    const char* const base = chunk.data();
    const std::size_t size = chunk.size();
    for (std::size_t at = 0; at < size && !done_;) {
      if (in_string_) {
        at = through_string(chunk, at);
        continue;
      }
      const char c = base[at];
      if (!in_list_) {
        if (c == '[') {
          in_list_ = true;
        } else if (!is_space(c)) {
          return false; // a byte-order mark, another value, a comment
        }
        ++at;
        continue;
      }
      if (c == '/') {
        return false;
      }
      if (depth_ == 0 && (c == ',' || c == ']')) {
        end_element(c == ']');
        ++at;
        continue;
      }
      if (c == '"') {
        in_string_ = true;
      } else if (c == '[' || c == '{') {
        ++depth_;
      } else if ((c == ']' || c == '}') && depth_ > 0) {
        --depth_;
      }
      if (!is_space(c)) {
        blank_ = false;
      }
      keep_byte(c);
      ++at;
    }
    return true;
  }

  bool done() const { return done_; }

  std::optional<HistoryHead> head() const {
    if (!done_) {
      return std::nullopt; // cut short
    }
    HistoryHead head;
    head.total = total_;
    for (const std::string& element : kept_) {
      auto value = parse_whole(element, max_nesting - 1, /*allow_comments=*/false);
      if (!value) {
        return std::nullopt;
      }
      head.top.push_back(std::move(*value));
    }
    return head;
  }

private:
  static bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // Inside a string: to just past its closing quote, or to the chunk's end. Most of a history is
  // the text of its strings: the quote and the escapes are looked for with memchr.
  std::size_t through_string(std::string_view chunk, std::size_t at) {
    const char* const base = chunk.data();
    const std::size_t size = chunk.size();
    if (escaped_) { // the escaped character came first in this chunk
      keep_bytes(chunk.substr(at, 1));
      escaped_ = false;
      return at + 1;
    }
    const void* quote_at = std::memchr(base + at, '"', size - at);
    const std::size_t quote =
        quote_at == nullptr ? size
                            : static_cast<std::size_t>(static_cast<const char*>(quote_at) - base);
    const void* escape_at = std::memchr(base + at, '\\', quote - at);
    if (escape_at != nullptr) {
      const std::size_t escape =
          static_cast<std::size_t>(static_cast<const char*>(escape_at) - base);
      const std::size_t after = std::min(escape + 2, size);
      keep_bytes(chunk.substr(at, after - at));
      escaped_ = escape + 1 == size;
      return after;
    }
    if (quote == size) {
      keep_bytes(chunk.substr(at));
      return size;
    }
    keep_bytes(chunk.substr(at, quote + 1 - at));
    in_string_ = false;
    return quote + 1;
  }

  void end_element(bool closing) {
    if (closing && total_ == 0 && blank_) {
      done_ = true; // []
      return;
    }
    ++total_;
    if (kept_.size() < keep_) {
      kept_.push_back(std::move(current_));
    }
    current_.clear();
    blank_ = true;
    done_ = closing;
  }

  void keep_byte(char c) {
    if (kept_.size() < keep_) {
      current_ += c;
    }
  }
  void keep_bytes(std::string_view bytes) {
    if (kept_.size() < keep_) {
      current_ += bytes;
    }
    blank_ = false;
  }

  const std::size_t keep_;
  bool in_list_ = false;
  bool in_string_ = false;
  bool escaped_ = false;
  bool blank_ = true; // the element so far is white space only
  bool done_ = false;
  int depth_ = 0;
  std::size_t total_ = 0;
  std::string current_;
  std::vector<std::string> kept_;
};

} // namespace

std::optional<HistoryHead> read_history_head(const std::string& path, std::size_t count,
                                             std::size_t chunk_bytes) {
  std::ifstream in(text::path_from_utf8(path), std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  HeadScanner scan(count);
  std::vector<char> chunk(std::max<std::size_t>(chunk_bytes, 1));
  while (!scan.done() && in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) {
      break;
    }
    if (!scan.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)))) {
      return std::nullopt;
    }
  }
  return scan.head();
}

OpenedHistory open_history_file(const std::string& path,
                                std::chrono::system_clock::time_point now) {
  OpenedHistory opened;
  OpenedFile file = open_history_file(
      path, [&](Json&& element) { opened.items.push_back(std::move(element)); },
      [&] { opened.items = Json::array(); }, now);
  opened.moved_to = std::move(file.moved_to);
  opened.unmovable = std::move(file.unmovable);
  return opened;
}

OpenedFile open_history_file(const std::string& path, const std::function<void(Json&&)>& element,
                             const std::function<void()>& restart,
                             std::chrono::system_clock::time_point now) {
  OpenedFile opened;
  std::string bytes;
  try {
    bytes = read_whole_file(path);
  } catch (const std::system_error& e) {
    if (files::no_file_there(e))
      return opened;
    // Unreadable (no permission, a folder in its place): moved aside below like a damaged one.
  }
  if (read_history_list(bytes, element))
    return opened;
  restart();
  auto [moved_to, unmovable] = files::set_aside(path, now);
  opened.moved_to = std::move(moved_to);
  opened.unmovable = std::move(unmovable);
  if (!opened.unmovable.empty()) {
    return opened;
  }
  Json recovered = recover_history_entries(bytes);
  bytes = std::string();
  if (!recovered.empty()) {
    try {
      save_history_file(path, recovered);
    } catch (const std::exception&) {
      // The copy moved aside holds them all; the page still gets them and saves them later.
    }
  }
  for (Json& entry : recovered)
    element(std::move(entry));
  return opened;
}

void save_history_file(const std::string& path, const Json& items) {
  save_history_text(path, write_history_text(items));
}

void save_history_text(const std::string& path, std::string_view text) {
  const std::lock_guard<std::mutex> hold(save_lock);
  replace_file_contents(path, text);
}

void carry_over_history_file(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  const fs::path target = text::path_from_utf8(to);
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    throw std::system_error(ec, to);
  }
  if (fs::exists(target, ec) || from.empty()) {
    return;
  }
  std::string bytes;
  try {
    bytes = read_whole_file(from);
  } catch (const std::system_error&) {
    return; // nothing beside the executable to carry over
  }
  const std::lock_guard<std::mutex> hold(save_lock);
  replace_file_contents(to, bytes);
}

Json load_history_file(const std::string& path) {
  try {
    if (auto value = parse_history_text(read_whole_file(path)))
      return std::move(*value);
  } catch (const std::exception&) {
    // No file, a folder in its place, no permission: all load as an empty list.
  }
  return Json::array();
}

void save_history_text_for_user(const std::string& path, std::string_view text) {
  try {
    save_history_text(path, text);
  } catch (const std::system_error& e) {
    throw std::runtime_error("无法写入 " + path + "（" + e.code().message() + "）");
  }
}

void save_history_for_user(const std::string& path, const nlohmann::ordered_json& items) {
  try {
    save_history_file(path, items);
  } catch (const std::system_error& e) {
    throw std::runtime_error("无法写入 " + path + "（" + e.code().message() + "）");
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("记录无法写成文件：") + e.what());
  }
}

nlohmann::ordered_json load_history_or_empty(const std::string& path) {
  try {
    return load_history_file(path);
  } catch (...) {
    return nlohmann::ordered_json::array();
  }
}

} // namespace tolvane::history
