// loadHistory + saveHistory on their text: whatever parses, written and parsed again, is the same
// value; the written text is well-formed UTF-8 without a byte-order mark, and writing is a fixed
// point (the second text equals the first), with either line end. The reader that hands a list
// over one element at a time takes exactly the lists the whole-value reader takes, element for
// element.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "history/history_file.h"

using namespace tolvane::fuzz;
using tolvane::history::parse_history_text;
using tolvane::history::read_history_list;
using tolvane::history::write_history_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto value = parse_history_text(bytes);
  nlohmann::ordered_json elements = nlohmann::ordered_json::array();
  const bool whole_list = read_history_list(
      bytes, [&](nlohmann::ordered_json&& e) { elements.push_back(std::move(e)); });
  check(whole_list == (value && value->is_array()),
        "the element reader and the value reader disagree on the bytes", std::string(bytes));
  check(!whole_list || elements == *value, "the element reader gave other elements",
        std::string(bytes));
  if (!value) {
    return 0;
  }
  for (const std::string_view line_end : {"\n", "\r\n"}) {
    const std::string text = write_history_text(*value, line_end);
    check(is_valid_utf8(text), "written text is not UTF-8", text);
    check(!text.starts_with("\xEF\xBB\xBF"), "written text starts with a byte-order mark");
    const auto again = parse_history_text(text);
    check(again.has_value(), "written text does not load", text);
    check(*again == *value, "the value changed on the way",
          value->dump() + " became " + again->dump());
    check(write_history_text(*again, line_end) == text, "writing again gives another text", text);
  }
  return 0;
}
