/*
 * Feeds byte sequences to the streaming line splitter and compares the lines that come out. One
 * table drives two tests: the same bytes cut at each place must give the same lines, and decoding
 * the whole buffer at once must agree with them. A second table runs the splitter with a small cap
 * on the line length, and a third checks cutting a text at a byte limit from either end. A
 * splitter is fed its chunks in order and then finished once, and each run builds a new one.
 */
#include "download/utf8_lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::download {
namespace {

using Lines = std::vector<std::string>;

struct LinesCase {
  const char* name;
  // A string with its own length, not a C string, because the bytes may hold a NUL: the case
  // nul_kept passes the length 3.
  std::string bytes;
  Lines lines;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const LinesCase& c, std::ostream* os) {
  *os << c.name;
}

// Feeds the chunks in order and collects what comes out.
Lines run_chunks(const std::vector<std::string_view>& chunks, std::size_t max_line = 1 << 20) {
  Lines got;
  Utf8Lines splitter(max_line);
  // Each view is copied into a string at once, so the result does not depend on how long the bytes
  // behind the view last.
  const LineSink sink = [&](std::string_view line) { got.emplace_back(line); };
  for (const auto chunk : chunks) {
    splitter.feed(chunk, sink);
  }
  // A last line without a break can only come out here: after "a\nb" more of b might still follow.
  splitter.finish(sink);
  return got;
}

class Utf8LinesTest : public testing::TestWithParam<LinesCase> {};

TEST_P(Utf8LinesTest, SameLinesWhereverTheInputIsCut) {
  const auto& c = GetParam();
  const std::string_view all = c.bytes;
  EXPECT_EQ(run_chunks({all}), c.lines) << "in one chunk";
  // Both ends are included, so an empty first chunk and an empty last chunk are tried too. The
  // cuts in between fall inside characters and between the CR and LF of one break.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    EXPECT_EQ(run_chunks({all.substr(0, cut), all.substr(cut)}), c.lines) << "cut at " << cut;
  }
  // Two chunks cut a sequence only once. Single bytes make a four-byte character arrive in four
  // pieces.
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < all.size(); ++i) {
    bytes.push_back(all.substr(i, 1));
  }
  EXPECT_EQ(run_chunks(bytes), c.lines) << "byte by byte";
}

TEST_P(Utf8LinesTest, WholeBufferDecodingAgrees) {
  const auto& c = GetParam();
  Lines from_text;
  std::string text = decode_text(c.bytes);
  std::string_view rest = text;
  // Only LF is looked for, so a CR that decode_text left in place would stay in a line and fail
  // the comparison: "a\r\nb" must arrive as "a\nb".
  for (auto lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
    from_text.emplace_back(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
  }
  // Text after the last LF is a line only if there is some: "a\nb\n" gives two lines, not an empty
  // third.
  if (!rest.empty()) {
    from_text.emplace_back(rest);
  }
  EXPECT_EQ(from_text, c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8LinesTest,
    testing::Values(LinesCase{"empty", "", {}}, LinesCase{"lf", "a\nb\n", {"a", "b"}},
                    LinesCase{"unterminated_last", "a\nb", {"a", "b"}},
                    LinesCase{"all_breaks", "a\r\nb\rc\n\nd", {"a", "b", "c", "", "d"}},
                    LinesCase{"cr_cr_lf", "\r\r\n", {"", ""}}, LinesCase{"lf_cr", "\n\r", {"", ""}},
                    LinesCase{"crlf_twice", "\r\n\r\n", {"", ""}},
                    LinesCase{"chinese", "\xE4\xB8\xAD\xE6\x96\x87\n", {"中文"}},
                    LinesCase{"emoji", "x\xF0\x9F\x98\x80y", {"x😀y"}},
                    LinesCase{"invalid_byte",
                              "a\xFF"
                              "b\xFE\n",
                              {"ab"}},
                    LinesCase{"stray_continuations", "\x80\xBFok", {"ok"}},
                    LinesCase{"truncated_at_end", "ab\xE4\xB8", {"ab"}},
                    LinesCase{"truncated_before_lf", "\xE4\xB8\nx", {"", "x"}},
                    LinesCase{"lead_then_ascii",
                              "\xE4"
                              "A",
                              {"A"}},
                    LinesCase{"overlong", "<\xC0\xAF\xE0\x80\xAF\xF0\x80\x80\xAF>", {"<>"}},
                    LinesCase{"surrogate", "<\xED\xA0\x80>", {"<>"}},
                    LinesCase{"above_max", "<\xF4\x90\x80\x80>", {"<>"}},
                    LinesCase{"highest", "<\xF4\x8F\xBF\xBF>", {"<\xF4\x8F\xBF\xBF>"}},
                    LinesCase{"crlf_around_dropped_byte", "a\r\xFF\nb", {"a", "b"}},
                    LinesCase{"nul_kept", std::string("a\0b", 3), {std::string("a\0b", 3)}},
                    LinesCase{"line_separator_is_no_break",
                              "a\xE2\x80\xA8"
                              "b",
                              {"a\xE2\x80\xA8"
                               "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CapCase {
  const char* name;
  std::string bytes;
  // In bytes, not characters.
  std::size_t max_line;
  Lines lines;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const CapCase& c, std::ostream* os) {
  *os << c.name;
}

class Utf8LinesCapTest : public testing::TestWithParam<CapCase> {};

TEST_P(Utf8LinesCapTest, LongLinesKeepTheirStart) {
  const auto& c = GetParam();
  const std::string_view all = c.bytes;
  // The cap must hold for the line as a whole. If it were counted anew for each chunk, "abcdefgh"
  // with a cap of 4 would keep more than "abcd" at some cuts.
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    EXPECT_EQ(run_chunks({all.substr(0, cut), all.substr(cut)}, c.max_line), c.lines)
        << "cut at " << cut;
  }
  std::vector<std::string_view> bytes;
  for (std::size_t i = 0; i < all.size(); ++i) {
    bytes.push_back(all.substr(i, 1));
  }
  EXPECT_EQ(run_chunks(bytes, c.max_line), c.lines) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8LinesCapTest,
    testing::Values(CapCase{"ascii", "abcdefgh\nxy\n", 4, {"abcd", "xy"}},
                    CapCase{"exactly_full", "abcd\n", 4, {"abcd"}},
                    // 中 is three bytes: a cap of 4 holds one and a half, so only one stays.
                    CapCase{"never_splits_a_character", "中中中\n中", 4, {"中", "中"}},
                    CapCase{"unterminated", "abcdefgh", 3, {"abc"}},
                    // Once 中 does not fit, the shorter c after it must not take its room.
                    CapCase{"nothing_after_the_cut", "ab中c\nab中c", 4, {"ab", "ab"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct CutCase {
  const char* name;
  std::string text;
  std::size_t max;
  std::string head;
  std::string tail;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

class ByteCutTest : public testing::TestWithParam<CutCase> {};

TEST_P(ByteCutTest, CutsBetweenCharacters) {
  const auto& c = GetParam();
  // For "a中b中" and 5 bytes the head takes 1 + 3 + 1. The tail takes 3 + 1 and stops at 4, because
  // the next 中 would make 7.
  EXPECT_EQ(head_bytes(c.text, c.max), c.head);
  EXPECT_EQ(tail_bytes(c.text, c.max), c.tail);
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteCutTest,
                         testing::Values(CutCase{"short", "abc", 5, "abc", "abc"},
                                         CutCase{"ascii", "abcdef", 2, "ab", "ef"},
                                         CutCase{"wide", "a中b中", 5, "a中b", "b中"},
                                         CutCase{"inside_one", "中", 2, "", ""},
                                         CutCase{"emoji", "😀😀", 5, "😀", "😀"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::download
