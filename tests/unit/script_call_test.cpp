/*
 * Checks the exact text that write_call produces for a call to a function f, one table row at a
 * time. Each row pairs a list of arguments with the text expected between the parentheses, and the
 * single parameterized test runs once for each row. The rows cover quoting, escapes, bytes that
 * are not UTF-8, number notation and a whole download item.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bridge/script_call.h"

namespace {

using tolvane::DownloadItem;
using tolvane::Fractional;
using tolvane::bridge::ScriptArg;
using tolvane::bridge::write_call;

struct Case {
  // The type of an argument picks its notation: 5LL is written 5, while Fractional{5.0} is written
  // 5.0.
  const char* name;
  std::vector<ScriptArg> args;
  std::string expected; // the text inside f(...)
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// Holds no state; it only ties the test body to the table, so both macros below must name it.
class ScriptCallText : public testing::TestWithParam<Case> {};

TEST_P(ScriptCallText, WritesTheCallExactly) {
  const Case& c = GetParam();
  EXPECT_EQ(write_call("f", c.args), "f(" + c.expected + ")");
}

// The fields are filled by position, in the order the expected text lists them: file, size, time,
// folder, path. Each backslash here is one character, doubled in the written call.
const DownloadItem item{"a.mp4", "1.0 MB", "14:03:59", "D:\\dl", "D:\\dl\\a.mp4"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptCallText,
    testing::Values(
        Case{"no_arguments", {}, ""}, Case{"plain", {std::string("abc")}, "'abc'"},
        Case{"empty", {std::string()}, "''"},
        Case{"apostrophe_only", {std::string("It's")}, "\"It's\""},
        Case{"both_quotes", {std::string("It's \"x\"")}, "'It\\'s \"x\"'"},
        Case{"double_quote_only", {std::string("say \"hi\"")}, "'say \"hi\"'"},
        Case{"apostrophe_and_backslash", {std::string("a'\\b")}, "\"a'\\\\b\""},
        Case{"backslashes", {std::string("D:\\a\\b")}, "'D:\\\\a\\\\b'"},
        Case{"tab_lf_cr", {std::string("a\tb\nc\rd")}, "'a\\tb\\nc\\rd'"},
        Case{"controls", {std::string("\x01\x1f\x7f", 3)}, "'\\x01\\x1f\\x7f'"},
        Case{"nul", {std::string("a\0b", 3)}, "'a\\x00b'"},
        Case{"latin1_controls_and_nbsp", {std::string("\u0085\u00a0\u00ad")}, "'\\x85\\xa0\\xad'"},
        Case{"line_and_paragraph_separators", {std::string("\u2028\u2029")}, "'\\u2028\\u2029'"},
        Case{"ideographic_space", {std::string("\u3000BV\u3000")}, "'\\u3000BV\\u3000'"},
        Case{"private_use", {std::string("\ue000")}, "'\\ue000'"},
        Case{"zero_width_space_is_format", {std::string("a\u200bb")}, "'a\\u200bb'"},
        Case{"unassigned", {std::string("\u0378")}, "'\\u0378'"},
        Case{"above_ffff_not_printable",
             {std::string("\U000E0001\U000F0000")},
             "'\\udb40\\udc01\\udb80\\udc00'"},
        Case{"emoji_and_chinese_unchanged",
             {std::string("⬇ 下载视频… 😀 𠀀 ·")},
             "'⬇ 下载视频… 😀 𠀀 ·'"},
        // Each byte as U+10FF00 + the byte, which the page gives back as that byte.
        Case{"bytes_that_are_not_utf8_become_their_escapes",
             {std::string("a\xff\xe2\x82z\xed\xa0\x80")},
             "'a\\udbff\\udfff\\udbff\\udfe2\\udbff\\udf82z\\udbff\\udfed\\udbff\\udfa0\\udbff\\udf"
             "80'"},
        Case{"a_names_own_escape_character_is_escaped_bytewise",
             {std::string("\xf4\x8f\xbe\x80")},
             "'\\udbff\\udff4\\udbff\\udf8f\\udbff\\udfbe\\udbff\\udf80'"},
        Case{"markup_is_just_text",
             {std::string("<img src=x onerror=alert(1)>")},
             "'<img src=x onerror=alert(1)>'"},
        Case{"whole_numbers",
             {0LL, 96LL, -3LL, -9223372036854775807LL - 1},
             "0,96,-3,-9223372036854775808"},
        Case{"fractions",
             {Fractional{27.5}, Fractional{50.0}, Fractional{25.384999999999998}, Fractional{5.0},
              Fractional{-0.0}, Fractional{0.1}},
             "27.5,50.0,25.384999999999998,5.0,-0.0,0.1"},
        Case{"fraction_notation_thresholds",
             {Fractional{1e15}, Fractional{1e16}, Fractional{0.0001}, Fractional{0.00001},
              Fractional{1.5e300}},
             "1000000000000000.0,1e+16,0.0001,1e-05,1.5e+300"},
        Case{"non_finite", {Fractional{1.0 / 0.0}, Fractional{-1.0 / 0.0}}, "Infinity,-Infinity"},
        Case{"progress_report",
             {5LL, std::string("⬇ 下载视频…"), std::string("正在调用 yt-dlp 下载"), std::string(),
              std::string()},
             "5,'⬇ 下载视频…','正在调用 yt-dlp 下载','',''"},
        Case{"download_item",
             {item},
             "{'file': 'a.mp4', 'size': '1.0 MB', 'time': '14:03:59', 'folder': 'D:\\\\dl', "
             "'path': 'D:\\\\dl\\\\a.mp4'}"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
