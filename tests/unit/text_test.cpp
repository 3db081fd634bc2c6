#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "text/lower_case.h"
#include "text/unicode.h"

namespace {

using namespace tolvane::text;

TEST(WhiteSpace, IsExactlyTheTwentyNineCharacters) {
  std::vector<char32_t> members;
  // The sweep covers the whole code space, so an extra member fails as surely as a missing one.
  // Members are collected in ascending order, which the expected list must keep.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) {
      members.push_back(c);
    }
  }
  const std::vector<char32_t> expected = {
      0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1D,   0x1E,   0x1F,   0x20,
      0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
      0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  EXPECT_EQ(members, expected);
}

TEST(Trim, RemovesWhiteSpaceFromBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n", ""},
      {"\u3000BV1ab2cd3ef4\u3000", "BV1ab2cd3ef4"},
      {"\u00a0a b\u2029", "a b"},
      {"\u200bx\u200b", "\u200bx\u200b"}, // zero-width space is not white space
      {"中文 ", "中文"},
      {"\x1c\x1f"
       "x",
       "x"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(trim(in), out) << in;
  }
}

TEST(CodePoints, CountAndCutByCharactersNotBytes) {
  const std::string s = "a中😀b";
  // Nine bytes (1 + 3 + 4 + 1) but four characters.
  EXPECT_EQ(length(s), 4u);
  EXPECT_EQ(first_chars(s, 2), "a中");
  EXPECT_EQ(last_chars(s, 2), "😀b");
  EXPECT_EQ(first_chars(s, 10), s);
  EXPECT_EQ(last_chars(s, 10), s);
  EXPECT_EQ(to_utf8(to_u32(s)), s);
  // Broken bytes count as one character each and never run past the end.
  EXPECT_EQ(length("\xe4\xb8"), 2u);
  EXPECT_EQ(length("\xff\xfe"), 2u);
}

TEST(BaseName, TakesTheTextAfterTheLastSeparatorOrDriveColon) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"D:\\dl\\T.f100026.mp4", "T.f100026.mp4"},
      {"/home/u/a b.mp3", "a b.mp3"},
      {"D:\\dl/mixed\\x.mp4", "x.mp4"},
      {"D:a.mp4", "a.mp4"},
      {"plain.mp4", "plain.mp4"},
      {"dir/", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(base_name(in), out) << in;
  }
}

// The host's search matches the page's: each text lower-cased as String.prototype.toLowerCase
// does it (the values in the comments are the page's).
TEST(LowerCase, IsThePagesToLowerCase) {
  struct Case {
    const char* text;
    const char* lower;
  };
  for (const Case& c : {
           Case{"ABC xyz 123 .MP4", "abc xyz 123 .mp4"},
           Case{"ÀÉÎÕÜ Ÿ", "àéîõü ÿ"}, // Latin-1, and Ÿ far from its small letter
           Case{"ĀĂĄ ǄǅǇ", "āăą ǆǆǉ"}, // pairs one apart; title-case digraphs
           Case{"İ", "i\xCC\x87"},     // a small i and the combining dot above
           Case{"ΑΒΓ Ά", "αβγ ά"},     // Greek
           Case{"ДЖЁ", "джё"},         // Cyrillic
           Case{"ＡＢＣ", "ａｂｃ"},   // full-width
           Case{"ႠႡ", "ⴀⴁ"},           // Georgian
           Case{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"}, // Deseret, beyond the first plane
           Case{"第一集 ß ǅ", "第一集 ß ǆ"},             // no case, a small letter, title case
           Case{"ΟΔΟΣ Σ ΣΑ", "οδος σ σα"},               // a final sigma by its context
           Case{"", ""},
       }) {
    EXPECT_EQ(tolvane::text::lower_case(std::string_view(c.text)), c.lower) << c.text;
  }
}

} // namespace
