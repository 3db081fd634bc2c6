/*
 * Checks that a file name of arbitrary bytes survives the trip through valid UTF-8 text and back.
 * A table of chosen names pins the exact escaped form, then random byte strings check the round
 * trip and the validity of the escaped text where no expected form is listed. The last test covers
 * the lossy alternative, which drops invalid bytes and so cannot be undone.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "text/name_bytes.h"
#include "text/unicode.h"

namespace {

using namespace tolvane::text;

// The escape of one byte: U+10FF00 + the byte.
std::string esc(unsigned char byte) {
  std::string out;
  // Byte 0xE9 becomes U+10FFE9, the four bytes F4 8F BF A9.
  append_utf8(out, 0x10FF00 + byte);
  return out;
}

struct NameCase {
  const char* name;
  std::string bytes;
  std::string escaped;
};

TEST(NameBytes, InvalidSequencesAreEscapedBytewiseAndComeBackExactly) {
  // A \x escape takes every hex digit that follows, so "a\x80" and "b" are separate literals;
  // joined, the b would be read as part of the number.
  const NameCase cases[] = {
      {"empty", "", ""},
      {"ascii", "Video (1).mp4", "Video (1).mp4"},
      {"chinese", "测试视频【4K】.mp4", "测试视频【4K】.mp4"},
      {"emoji", "\xF0\x9F\x8E\xAC.mp4", "\xF0\x9F\x8E\xAC.mp4"},
      {"below_the_escapes", "\xF4\x8F\xBD\xBF", "\xF4\x8F\xBD\xBF"}, // U+10FF7F stays
      {"latin1", "caf\xE9", "caf" + esc(0xE9)},
      {"latin1_folder", "/home/u/Vid\xE9os/a.mp4", "/home/u/Vid" + esc(0xE9) + "os/a.mp4"},
      {"gbk", "\xD6\xD0\xCE\xC4.mp4", esc(0xD6) + esc(0xD0) + esc(0xCE) + esc(0xC4) + ".mp4"},
      {"lone_continuation",
       "a\x80"
       "b",
       "a" + esc(0x80) + "b"},
      {"truncated_at_end", "\xE4\xB8", esc(0xE4) + esc(0xB8)},
      {"truncated_before_ascii", "\xE4\xB8x", esc(0xE4) + esc(0xB8) + "x"},
      {"overlong_slash", "\xC0\xAF", esc(0xC0) + esc(0xAF)},
      {"surrogate", "\xED\xA0\x80", esc(0xED) + esc(0xA0) + esc(0x80)},
      {"beyond_unicode", "\xF5\x80\x80\x80", esc(0xF5) + esc(0x80) + esc(0x80) + esc(0x80)},
      // A name's own character from the escapes' range is escaped too, byte by byte.
      {"real_escape_character", "\xF4\x8F\xBE\x80", esc(0xF4) + esc(0x8F) + esc(0xBE) + esc(0x80)},
      {"real_last_character", "x\xF4\x8F\xBF\xBF",
       "x" + esc(0xF4) + esc(0x8F) + esc(0xBF) + esc(0xBF)},
  };
  for (const auto& c : cases) {
    const std::string escaped = escape_name_bytes(c.bytes);
    EXPECT_EQ(escaped, c.escaped) << c.name;
    EXPECT_EQ(unescape_name_bytes(escaped), c.bytes) << c.name;
    // What goes to the page and the JSON files is valid UTF-8.
    EXPECT_EQ(without_invalid_bytes(escaped), escaped) << c.name;
  }
}

TEST(NameBytes, AnyBytesComeBackAsTheyWere) {
  std::mt19937 random(23);
  // The standard does not allow a char type for this distribution, so it draws ints that are cast
  // below.
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    // The length is drawn once per round; 0 gives the empty name.
    for (int n = length(random); n > 0; --n) {
      bytes.push_back(static_cast<char>(byte(random)));
    }
    const std::string escaped = escape_name_bytes(bytes);
    // ASSERT ends the test at the first bad round instead of reporting up to 20000.
    ASSERT_EQ(unescape_name_bytes(escaped), bytes);
    ASSERT_EQ(without_invalid_bytes(escaped), escaped);
  }
}

TEST(NameBytes, WithoutInvalidBytesIsTheNameAsYtdlpPrintsIt) {
  EXPECT_EQ(without_invalid_bytes("/tmp/Vid\xE9os/\xD6\xD0T.mp4"), "/tmp/Vidos/T.mp4");
  EXPECT_EQ(without_invalid_bytes("测试.mp4"), "测试.mp4");
}

} // namespace
