// loadHistory + saveHistory on their text: whatever parses, written and parsed again, is the same
// value; the written text is well-formed UTF-8 without a byte-order mark, and writing is a fixed
// point (the second text equals the first), with either line end.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "history/history_file.h"

using namespace tolvane::fuzz;
using tolvane::history::parse_history_text;
using tolvane::history::write_history_text;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto value = parse_history_text(bytes);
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
