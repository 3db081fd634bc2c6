/*
 * Reads danmaku XML into a list of comments. The document as a whole must parse and have the right
 * root, or an exception ends the reading; after that a single unreadable entry is merely skipped.
 * The attribute string is split at its commas, its first four fields are converted strictly, and
 * the mode is mapped to a motion.
 */
#include "danmaku/comments.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <rapidxml/rapidxml.hpp>

namespace tolvane::danmaku {

namespace {

// The fields of p up to the colour, the only ones drawing needs.
struct Attributes {
  double time;
  int mode;
  int size;
  std::uint32_t colour;
};

// Empty fields are kept, so later ones hold their positions: "a,,b" gives three.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    fields.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) {
      return fields;
    }
    start = comma + 1;
  }
}

// The whole field must be the number: an empty one, "5x" or " 5" gives nullopt.
template <typename Number> std::optional<Number> number_in(std::string_view field) {
  Number value{};
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<Attributes> read_attributes(std::string_view p) {
  const std::vector<std::string_view> fields = split_commas(p);
  if (fields.size() < 4) {
    return std::nullopt;
  }
  const auto time = number_in<double>(fields[0]);
  const auto mode = number_in<int>(fields[1]);
  const auto size = number_in<int>(fields[2]);
  const auto colour = number_in<std::uint32_t>(fields[3]);
  // from_chars also accepts "inf" and "nan" for a double, hence the test for a finite time.
  if (!time || !mode || !size || !colour || !std::isfinite(*time) || *time < 0 || *size <= 0) {
    return std::nullopt;
  }
  return Attributes{*time, *mode, *size, *colour & 0xFFFFFFu};
}

// A view into the parse buffer, not a copy: it lasts only as long as that buffer.
std::string_view value_of(const rapidxml::xml_base<char>& item) {
  return {item.value(), item.value_size()};
}

std::string_view name_of(const rapidxml::xml_base<char>& item) {
  return {item.name(), item.name_size()};
}

} // namespace

Motion motion_of_mode(int mode) {
  switch (mode) {
  case 1:
  case 2:
  case 3:
    return Motion::scroll;
  case 4:
    return Motion::bottom;
  case 5:
    return Motion::top;
  case 6:
    return Motion::reverse;
  default:
    return Motion::none;
  }
}

std::vector<Comment> parse_comments(std::string_view xml) {
  // The parser works in place on a terminated copy; it expands no entity definitions of its own,
  // so a hostile file cannot make it grow.
  std::vector<char> buffer(xml.begin(), xml.end());
  buffer.push_back('\0');
  rapidxml::xml_document<char> document;
  try {
    document.parse<rapidxml::parse_validate_closing_tags>(buffer.data());
  } catch (const rapidxml::parse_error& e) {
    // The error's position points into the buffer, so subtracting the buffer's start gives the
    // byte offset.
    throw DamagedDanmaku(std::string("弹幕文件已损坏: ") + e.what() + "（第 " +
                         std::to_string(e.where<char>() - buffer.data()) + " 字节）");
  }
  // Without further parse flags the XML declaration and XML comments create no nodes, so the first
  // node is the root element.
  const rapidxml::xml_node<char>* root = document.first_node();
  if (root == nullptr || name_of(*root) != "i") {
    throw DamagedDanmaku("弹幕文件不是 B 站弹幕 XML（没有 <i> 根元素）");
  }
  std::vector<Comment> comments;
  for (auto* d = root->first_node("d"); d != nullptr; d = d->next_sibling("d")) {
    const auto* p = d->first_attribute("p");
    const auto attributes = p != nullptr ? read_attributes(value_of(*p)) : std::nullopt;
    if (!attributes) {
      continue;
    }
    // Modes that are not drawn stay in the list as Motion::none, so the caller can count them. The
    // text is copied because the buffer ends with this call.
    comments.push_back(Comment{attributes->time, motion_of_mode(attributes->mode), attributes->size,
                               attributes->colour, std::string(value_of(*d))});
  }
  return comments;
}

} // namespace tolvane::danmaku
