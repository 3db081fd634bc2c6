// The decoder of child output: the same bytes give the same lines however they are cut into
// chunks (whole, at random points, byte by byte), and those are the lines of a second decoding
// made with ICU (ill-formed parts dropped, CR LF / CR / LF as one break, long lines cut to their
// first max bytes between characters). Every line is well-formed UTF-8 without CR or LF.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "download/utf8_lines.h"
#include "fuzz_support.h"

namespace {

using namespace tolvane::fuzz;
using tolvane::download::Utf8Lines;
using Lines = std::vector<std::string>;

// The well-formed characters of the bytes, ill-formed parts (maximal subparts, as ICU finds them)
// dropped, each line break as one LF.
std::u32string expected_text(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto n = static_cast<int32_t>(bytes.size());
  std::u32string out;
  bool after_cr = false;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      continue;
    }
    if (c == U'\n' && after_cr) {
      after_cr = false;
      continue;
    }
    after_cr = c == U'\r';
    out.push_back(c == U'\r' ? U'\n' : static_cast<char32_t>(c));
  }
  return out;
}

// The longest start of the line that fits in max bytes without cutting a character.
std::string capped(std::u32string_view line, std::size_t max) {
  std::string out;
  for (const char32_t c : line) {
    const std::string one = to_utf8(std::u32string_view(&c, 1));
    if (out.size() + one.size() > max) {
      break;
    }
    out += one;
  }
  return out;
}

// The longest end of the text that fits in max bytes without cutting a character.
std::string capped_end(std::u32string_view text, std::size_t max) {
  std::string out;
  for (auto it = text.rbegin(); it != text.rend(); ++it) {
    const std::string one = to_utf8(std::u32string_view(&*it, 1));
    if (out.size() + one.size() > max) {
      break;
    }
    out.insert(0, one);
  }
  return out;
}

Lines expected_lines(std::string_view bytes, std::size_t max) {
  const std::u32string text = expected_text(bytes);
  Lines lines;
  std::u32string_view rest = text;
  for (auto lf = rest.find(U'\n'); lf != std::u32string_view::npos; lf = rest.find(U'\n')) {
    lines.push_back(capped(rest.substr(0, lf), max));
    rest.remove_prefix(lf + 1);
  }
  if (!rest.empty()) {
    lines.push_back(capped(rest, max));
  }
  return lines;
}

Lines run_chunks(const std::vector<std::string_view>& chunks, std::size_t max) {
  Lines got;
  Utf8Lines splitter(max);
  const tolvane::download::LineSink sink = [&](std::string_view line) { got.emplace_back(line); };
  for (const auto chunk : chunks) {
    splitter.feed(chunk, sink);
  }
  splitter.finish(sink);
  return got;
}

// Chunks of 1 to 16 bytes, their sizes drawn from a generator seeded by the input.
std::vector<std::string_view> random_chunks(std::string_view bytes, uint32_t seed) {
  std::vector<std::string_view> chunks;
  uint32_t state = seed | 1;
  while (!bytes.empty()) {
    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
    const std::size_t size = std::min<std::size_t>(1 + state % 16, bytes.size());
    chunks.push_back(bytes.substr(0, size));
    bytes.remove_prefix(size);
  }
  return chunks;
}

std::string show(const Lines& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += "[" + line + "] ";
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) {
    return 0;
  }
  // Small caps let short inputs reach the cut; 0xFF keeps the program's own cap.
  const std::size_t max = data[0] == 0xFF ? Utf8Lines::default_max_line_bytes : 4 + data[0] % 64;
  const uint32_t seed = data[1];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

  const Lines want = expected_lines(bytes, max);
  const Lines whole = run_chunks({bytes}, max);
  check(whole == want, "lines differ from the reference", show(whole) + "\n  want: " + show(want));
  check(run_chunks(random_chunks(bytes, seed), max) == whole, "lines depend on the chunks");
  std::vector<std::string_view> single_bytes;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    single_bytes.push_back(bytes.substr(i, 1));
  }
  check(run_chunks(single_bytes, max) == whole, "lines differ when fed byte by byte");
  for (const auto& line : whole) {
    check(is_valid_utf8(line), "a line is not UTF-8");
    check(line.find_first_of("\r\n") == std::string::npos, "a line holds a line break");
    check(line.size() <= max, "a line is longer than its cap");
  }

  // The whole-output decoding of a captured run, and the cuts made from its text.
  const std::string text = tolvane::download::decode_text(bytes);
  check(text == to_utf8(expected_text(bytes)), "decode_text differs from the reference");
  const std::size_t cut = seed % (text.size() + 1);
  const std::string_view head = tolvane::download::head_bytes(text, cut);
  const std::string_view tail = tolvane::download::tail_bytes(text, cut);
  check(head == capped(to_code_points(text), cut), "head_bytes is not the longest fitting start");
  check(tail == capped_end(to_code_points(text), cut), "tail_bytes is not the longest fitting end");
  return 0;
}
