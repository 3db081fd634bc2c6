// danmaku::ass_from_xml on any bytes: it reads the file or refuses it as damaged, and what it
// writes is whole: one line per dialogue it counts, every comment accounted for once, and no
// comment's text able to open an override block of its own.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "danmaku/ass.h"
#include "danmaku/comments.h"
#include "fuzz_support.h"

namespace {

using namespace tolvane::fuzz;
namespace dm = tolvane::danmaku;

// Each dialogue's text after its own leading override block: a brace there must be escaped.
void check_dialogues(const std::string& ass, std::size_t shown) {
  std::size_t count = 0;
  std::size_t at = 0;
  while ((at = ass.find("\nDialogue: ", at)) != std::string::npos) {
    ++count;
    const std::size_t end = ass.find('\n', at + 1);
    check(end != std::string::npos, "the file does not end with a line break");
    const std::string_view line(ass.data() + at + 1, end - at - 1);
    for (const char c : line) {
      check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F, "control character in a dialogue",
            line);
    }
    const std::size_t text = line.find("}");
    check(text != std::string_view::npos, "dialogue without its override block", line);
    for (std::size_t i = text + 1; i < line.size(); ++i) {
      if (line[i] == '{' || line[i] == '}') {
        check(line[i - 1] == '\\', "unescaped brace in a comment's text", line);
      }
    }
    at = end;
  }
  check(count == shown, "dialogue lines and the count differ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t comments = 0;
  try {
    comments = dm::parse_comments(bytes).size();
  } catch (const dm::DamagedDanmaku&) {
    return 0;
  }
  dm::Options options;
  options.video = {640, 360};
  options.blocked_words = {"a"};
  const dm::Conversion got = dm::ass_from_xml(bytes, options);
  check(got.shown + got.blocked + got.crowded + got.undrawable == comments,
        "a comment was counted twice or not at all");
  check_dialogues(got.ass, got.shown);
  return 0;
}
