// history.json: its exact text form, what loads and what does not, and that no save -- failed,
// concurrent or killed halfway -- ever leaves a file that does not hold one complete list.
#include "history/history_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "download/process.h"
#include "files/file_ops.h"
#include "support/history_entries.h"
#include "support/temp_dir.h"
#include "support/test_os.h"
#include "text/path_utf8.h"
#include "unit/history_test.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::history;
using tolvane::files::read_whole_file;
using namespace tolvane::history::history_cases;
using namespace std::chrono_literals;
using tolvane::testing_support::complete_history_entry;
using tolvane::testing_support::history_entry;
using tolvane::testing_support::test_child_program;
using tolvane::text::utf8_from_path;

// Binary mode keeps CR LF as it is on Windows, so callers compare exact bytes. A file that is
// missing or cannot be opened gives an empty string rather than an error, which is why callers
// that depend on the content assert that it is not empty.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixtures hold bare LF line ends. Tests that need the other form put the text through
// with_line_end instead of keeping a second fixture.
std::string golden(const std::string& name) {
  return read_bytes(fs::path(TOLVANE_FIXTURES_DIR) / "history" / name);
}

// Expects text whose line ends are bare LF. A CR already there is copied as it is, so "a\r\n" with
// "\r\n" as line_end would become "a\r\r\n".
std::string with_line_end(std::string text, std::string_view line_end) {
  std::string out;
  for (char c : text)
    c == '\n' ? out.append(line_end) : out.append(1, c);
  return out;
}

// Looks only at the folder itself, not below it, and in whatever order the system lists the names.
// The tests use only the number of names, so that order does not matter.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    if (utf8_from_path(entry.path().filename()).find(".tmp-") != std::string::npos)
      names.push_back(utf8_from_path(entry.path().filename()));
  return names;
}

// Every name under folder with its content ("<folder>" for folders): equal snapshots mean that
// nothing was created, removed or changed.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // The keys are paths relative to folder, so a change inside a subfolder shows too. Times and
  // permissions are not part of a snapshot.
  std::map<std::string, std::string> all;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    all[utf8_from_path(fs::relative(entry.path(), folder))] =
        entry.is_directory() ? "<folder>" : read_bytes(entry.path());
  return all;
}

// A list holding a list ... levels deep, as text and as a value.
std::string nested_text(int levels) {
  // The outermost list counts as level one: 3 gives "[[[]]]", the same depth as nested_value(3).
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

// The empty list at the start is already level one, so the loop begins at 1 and wraps levels - 1
// times: for 3 it goes from [] to [[]] to [[[]]]. It is built without the parser, so a value
// deeper than the parser accepts can still be handed to the writer.
Json nested_value(int levels) {
  Json value = Json::array();
  for (int i = 1; i < levels; ++i)
    value = Json::array({std::move(value)});
  return value;
}

// ---- The text form ----------------------------------------------------------------------------

struct FormatCase {
  // Becomes the last part of the test's name, so it must be unique in its suite and hold only
  // letters, digits and underscores, as GoogleTest requires.
  std::string name;
  std::string input; // compact JSON, as the page would send it
  // File name within the history fixtures folder, with its extension.
  std::string golden_file;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

class HistoryFormat : public testing::TestWithParam<FormatCase> {};

// Takes one value both ways: the writer must give the fixture's bytes, and the parser must turn
// those bytes back into the same value. Checking both against the fixture keeps a matching mistake
// in writer and parser from passing unseen.
TEST_P(HistoryFormat, WritesTheGoldenTextAndReadsItBack) {
  const FormatCase& c = GetParam();
  const Json value = Json::parse(c.input);
  const std::string expected = golden(c.golden_file);
  // A fixture that cannot be opened reads as "", so this stops with the file's name instead of a
  // confusing text difference.
  ASSERT_FALSE(expected.empty()) << c.golden_file;

  // The line end is passed explicitly, so both forms are checked on every system, whatever its own
  // line end is.
  EXPECT_EQ(write_history_text(value, "\n"), expected);
  EXPECT_EQ(write_history_text(value, "\r\n"), with_line_end(expected, "\r\n"));

  const auto back = parse_history_text(expected);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, value); // ordered: member order counts
}

INSTANTIATE_TEST_SUITE_P(
    Golden, HistoryFormat,
    testing::Values(
        FormatCase{"example_record", R"([{"file":"a.mp4","size":"1.0 MB"}])",
                   "example_record.json"},
        FormatCase{"empty_list", "[]", "empty_list.json"},
        FormatCase{"empty_object", "{}", "empty_object.json"},
        FormatCase{"nested", R"({"list":[1,[2,[]],{}],"object":{"a":{"b":{}},"c":[]}})",
                   "nested.json"},
        FormatCase{"chinese",
                   R"([{"file":"测试视频【官方】🎬.mp4","folder":"D:\\下载\\视频",)"
                   R"("note":"替换字符\ufffd\u00b7\u2026"}])",
                   "chinese.json"},
        FormatCase{"quotes_backslashes", R"(["say \"hi\"","C:\\dir\\","\\\"","/a/b"])",
                   "quotes_backslashes.json"},
        FormatCase{"control_characters",
                   R"(["\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\u0008\u0009\u000a)"
                   R"(\u000b\u000c\u000d\u000e\u000f\u0010\u0011\u0012\u0013\u0014\u0015\u0016)"
                   R"(\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f\u007f",)"
                   R"({"key\u0001\n":"tab\there"}])",
                   "control_characters.json"},
        FormatCase{"integers",
                   "[0,7,-1,9223372036854775807,-9223372036854775808,18446744073709551615,"
                   "3.0,-0.0,-42.0,1e20,9007199254740993]",
                   "integers.json"},
        FormatCase{"fractions",
                   "[0.1,-2.5,0.30000000000000004,0.0001,0.00001,1.5e-7,4503599627370495.5,"
                   "1e21,1e300,-1.7976931348623157e308,5e-324]",
                   "fractions.json"},
        FormatCase{"literals", R"([true,false,null,{"yes":true,"no":false,"none":null}])",
                   "literals.json"},
        FormatCase{"member_order", R"({"zeta":1,"alpha":{"z":[],"a":"x"},"mid":2})",
                   "member_order.json"}),
    [](const auto& info) { return info.param.name; });

// Text that would not load again is refused rather than written.
struct UnwritableCase {
  std::string name;
  Json value;
};

void PrintTo(const UnwritableCase& c, std::ostream* os) {
  *os << c.name;
}

class HistoryUnwritable : public testing::TestWithParam<UnwritableCase> {};

// The exception's type matters: invalid_argument means the value itself cannot be written, while
// trouble with the file system is a system_error. HistoryFailedSave tells the two apart as well.
TEST_P(HistoryUnwritable, IsRefused) {
  EXPECT_THROW(write_history_text(GetParam().value), std::invalid_argument);
}

// Each string breaks UTF-8 in its own way: E9 without the bytes that must follow it, in a value
// and in a key; E6 B5 without its third byte; C0 AF, a two-byte spelling of "/"; and ED A0 80,
// which encodes the surrogate U+D800. Binary values have no JSON text. The last case is one level
// past max_nesting, the smallest depth that must be refused.
INSTANTIATE_TEST_SUITE_P(
    Values, HistoryUnwritable,
    testing::Values(UnwritableCase{"latin1_value", Json::array({"caf\xE9"})},
                    UnwritableCase{"latin1_key", Json::object({{"caf\xE9", 1}})},
                    UnwritableCase{"cut_sequence_at_end", Json::array({"ab\xE6\xB5"})},
                    UnwritableCase{"overlong_slash", Json::array({"\xC0\xAF"})},
                    UnwritableCase{"encoded_surrogate", Json::array({"\xED\xA0\x80"})},
                    UnwritableCase{"binary", Json::array({Json::binary({1, 2, 3})})},
                    UnwritableCase{"nested_too_deeply", nested_value(max_nesting + 1)}),
    [](const auto& info) { return info.param.name; });

// ---- Loading ----------------------------------------------------------------------------------

struct LoadCase {
  std::string name;
  // Sets up the folder and returns the path to load, so a case can also put something other than a
  // readable file there.
  Prepare prepare;
  std::string expected; // JSON text of the value the page gets
};

void PrintTo(const LoadCase& c, std::ostream* os) {
  *os << c.name;
}

class HistoryLoad : public testing::TestWithParam<LoadCase> {};

// Loading reports no error for any of these cases: whatever cannot be read as one complete JSON
// value gives an empty list.
TEST_P(HistoryLoad, GivesTheFilesValueOrAnEmptyList) {
  TempDir folder;
  const fs::path path = GetParam().prepare(folder);
  const Json loaded = load_history_file(utf8_from_path(path));
  const Json expected = Json::parse(GetParam().expected);
  EXPECT_EQ(loaded, expected);
  // The JSON library's == calls numbers of different types equal (1 and 1.0), so the type of the
  // outermost value is compared separately.
  EXPECT_EQ(loaded.type(), expected.type());
}

// The UTF-16 case gives its length, 8, because the text holds zero bytes; "\0001" is the octal
// escape \000 followed by the digit 1. The case with brackets inside a string has 2000 opening
// ones, well past a plain count's limit if they were taken for nesting, then an escaped quote and
// one more bracket: whatever measures depth has to follow strings and their escapes. A single
// object or string is returned as it is, not replaced by a list.
INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryLoad,
    testing::Values(LoadCase{"no_file", [](const TempDir& t) { return history_in(t); }, "[]"},
                    LoadCase{"empty_file", file_holding(""), "[]"},
                    LoadCase{"byte_order_mark", file_holding("\xEF\xBB\xBF[1]"), "[]"},
                    LoadCase{"utf16_with_byte_order_mark",
                             file_holding(std::string("\xFF\xFE[\0001\0]\0", 8)), "[]"},
                    LoadCase{"invalid_json", file_holding("[1,"), "[]"},
                    LoadCase{"trailing_garbage", file_holding("[1] x"), "[]"},
                    LoadCase{"two_values", file_holding("[1][2]"), "[]"},
                    LoadCase{"comment", file_holding("// list\n[1]"), "[]"},
                    LoadCase{"latin1_text", file_holding("[\"caf\xE9\"]"), "[]"},
                    LoadCase{"overlong_utf8", file_holding("[\"\xC0\xAF\"]"), "[]"},
                    LoadCase{"encoded_surrogate", file_holding("[\"\xED\xA0\x80\"]"), "[]"},
                    LoadCase{"nested_too_deeply", file_holding(nested_text(100000)), "[]"},
                    LoadCase{"nested_as_deeply_as_allowed", file_holding(nested_text(max_nesting)),
                             nested_text(max_nesting)},
                    LoadCase{"brackets_inside_strings_do_not_count",
                             file_holding("[\"" + nested_text(2000) + "\\\"[\"]"),
                             "[\"" + nested_text(2000) + "\\\"[\"]"},
                    LoadCase{"single_object", file_holding(R"({"b": 1, "a": [true]})"),
                             R"({"b": 1, "a": [true]})"},
                    LoadCase{"single_string", file_holding(R"("x")"), R"("x")"},
                    LoadCase{"windows_line_ends",
                             file_holding("[\r\n {\r\n  \"f\": \"\xE8\xA7\x86.mp4\"\r\n }\r\n]"),
                             R"([{"f": "视.mp4"}])"},
                    LoadCase{"folder_in_place",
                             [](const TempDir& t) {
                               // The path exists but is a folder, so there are no bytes to read;
                               // this counts like a missing file.
                               fs::create_directory(history_in(t));
                               return history_in(t);
                             },
                             "[]"},
                    LoadCase{"parent_is_a_file",
                             [](const TempDir& t) {
                               // A file stands where a folder is needed, so the path below it
                               // cannot be opened at all.
                               write_bytes(t.path() / "plain", "[1]");
                               return t.path() / "plain" / "history.json";
                             },
                             "[]"}),
    [](const auto& info) { return info.param.name; });

// ---- A damaged file at start ------------------------------------------------------------------

// A 50-entry list as the page saves it.
Json fifty_entries() {
  // The number in each name makes the entries distinct, so a recovered list shows exactly which
  // one was lost and whether the order held.
  Json list = Json::array();
  for (int i = 0; i < 50; ++i) {
    const std::string file = "视频 " + std::to_string(i) + ".mp4";
    list.push_back(Json{{"file", file}, {"size", "1.0 MB"}, {"path", "/下载/" + file}});
  }
  return list;
}

// The line end is fixed, so the damaged forms cut and edited from this text are the same bytes on
// every system.
std::string fifty_text() {
  return write_history_text(fifty_entries(), "\n");
}

// The text with the element at index replaced by the given text.
std::string with_element(int index, const std::string& element) {
  // The list is written with a marker string in the element's place, and the marker is then
  // replaced in the finished text. The new element therefore never passes through the writer and
  // can hold what the writer would refuse, such as bytes that are not UTF-8.
  Json list = fifty_entries();
  list[static_cast<std::size_t>(index)] = "@@";
  std::string text = write_history_text(list, "\n");
  // The four characters are the marker's two and its quotes. No entry holds this text, so the
  // search finds the marker itself.
  text.replace(text.find("\"@@\""), 4, element);
  return text;
}

// The numbers are positions in fifty_entries(), counted from 0. The order of the rest is kept.
Json fifty_without(std::initializer_list<int> dropped) {
  const Json all = fifty_entries();
  Json kept = Json::array();
  for (int i = 0; i < 50; ++i)
    if (std::find(dropped.begin(), dropped.end(), i) == dropped.end())
      kept.push_back(all[static_cast<std::size_t>(i)]);
  return kept;
}

struct DamageCase {
  std::string name;
  std::string bytes;
  // The entries expected back. An empty list also means that no file may be left at the original
  // path.
  Json recovered;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<DamageCase> damage_cases() {
  const std::string text = fifty_text();
  std::string crlf_with_comments = "// 下载记录\n" + text;
  // The + 2 steps past the first "},", so the comment lands between two elements. Its text holds a
  // closing bracket, a comma and an opening brace: recovery must not take these for the structure
  // of the list.
  crlf_with_comments.insert(crlf_with_comments.find("},") + 2, " /* 备注: ], { */");
  // Done last, so that the line ending the // comment becomes CR LF too.
  crlf_with_comments = with_line_end(crlf_with_comments, "\r\n");
  // The truncated form ends 9 characters from the start of the last "file" key, 6 of them the key
  // and its quotes, so entry 49 is incomplete and the 49 before it remain. An element with a
  // repeated key is dropped whole rather than one of its values being picked. A list found inside
  // an object is not dug out: nothing is recovered. With a byte order mark, trailing bytes or
  // comments all fifty entries are recovered, yet the file still counts as damaged and is moved.
  return {
      {"truncated", text.substr(0, text.rfind("\"file\"") + 9), fifty_without({49})},
      {"one_gbk_string", with_element(10, "{\"file\": \"\xCA\xD3\xC6\xB5.mp4\"}"),
       fifty_without({10})},
      {"byte_order_mark", "\xEF\xBB\xBF" + text, fifty_entries()},
      {"trailing_bytes", text + "\n]} x", fifty_entries()},
      {"crlf_and_comments", crlf_with_comments, fifty_entries()},
      {"object_instead_of_list", "{\"items\": " + text + "}", Json::array()},
      {"duplicate_keys", with_element(20, R"({"file": "a.mp4", "file": "b.mp4"})"),
       fifty_without({20})},
      {"nested_200000_deep", with_element(30, nested_text(200000)), fifty_without({30})},
  };
}

// 2026-12-21 18:38:22 as a system_clock time. Passing the time in makes the name of the moved file
// predictable: these same figures appear in it as 20261221-183822.
const auto damage_time = std::chrono::sys_days{std::chrono::year{2026} / 12 / 21} +
                         std::chrono::hours{18} + std::chrono::minutes{38} +
                         std::chrono::seconds{22};

class HistoryDamaged : public testing::TestWithParam<DamageCase> {};

// Opening a damaged file has three results, all checked here: the original bytes under a new name,
// the recovered entries in memory, and those same entries as a readable file at the old path.
TEST_P(HistoryDamaged, IsMovedAsideAndWhatReadsWholeIsKept) {
  TempDir folder;
  const fs::path path = history_in(folder);
  write_bytes(path, GetParam().bytes);
  const OpenedHistory opened = open_history_file(utf8_from_path(path), damage_time);

  EXPECT_EQ(opened.moved_to, utf8_from_path(path) + ".damaged-20261221-183822");
  EXPECT_EQ(read_bytes(fs::path(opened.moved_to)), GetParam().bytes);
  EXPECT_EQ(opened.items, GetParam().recovered);
  // What the page is given is what the next start finds.
  if (GetParam().recovered.empty())
    EXPECT_FALSE(fs::exists(path));
  else
    EXPECT_EQ(parse_history_text(read_bytes(path)), GetParam().recovered);
}

INSTANTIATE_TEST_SUITE_P(Forms, HistoryDamaged, testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- Reading one element at a time -------------------------------------------------------------

// The reader that hands the list over element by element refuses what the whole-tree reader
// refuses and gives the same elements: every load case's bytes and every damaged form.
TEST(HistoryByElement, ReadsWhatTheTreeReads) {
  struct Bytes {
    std::string name;
    std::string bytes;
  };
  // Besides the load cases' bytes, these forms aim at what a reader working by element has to keep
  // track of itself: depth on both sides of the limit, and a repeated key at several levels, as
  // opposed to the same key in separate or nested objects, which is allowed.
  std::vector<Bytes> all = {
      {"empty", ""},
      {"empty_list", "[]"},
      {"byte_order_mark", "\xEF\xBB\xBF[1]"},
      {"invalid_json", "[1,"},
      {"trailing_garbage", "[1] x"},
      {"two_values", "[1][2]"},
      {"comment", "// list\n[1]"},
      {"comment_inside", "[1, /* x */ 2]"},
      {"latin1_text", "[\"caf\xE9\"]"},
      {"overlong_utf8", "[\"\xC0\xAF\"]"},
      {"encoded_surrogate", "[\"\xED\xA0\x80\"]"},
      {"nested_too_deeply", nested_text(100000)},
      {"nested_as_deeply_as_allowed", nested_text(max_nesting)},
      {"nested_one_deeper", nested_text(max_nesting + 1)},
      {"single_object", R"({"b": 1, "a": [true]})"},
      {"single_string", R"("x")"},
      {"scalars_and_containers", R"([null, true, -1, 18446744073709551615, 0.5, "s", [], {},
                                     [[1, {"a": [2]}]], {"k": {"k": {"k": []}}}])"},
      {"key_twice_in_a_nested_object", R"([{"a": {"x": 1, "y": 2, "x": 3}}])"},
      {"key_twice_in_an_element", R"([{"file": "a", "file": "b"}])"},
      {"same_key_in_sibling_and_nested_objects",
       R"([{"a": 1}, {"a": {"a": 1}}, {"a": [{"a": 2}]}])"},
      {"windows_line_ends", "[\r\n {\r\n  \"f\": \"\xE8\xA7\x86.mp4\"\r\n }\r\n]"},
      {"fifty", fifty_text()},
  };
  for (const DamageCase& c : damage_cases()) {
    all.push_back({"damaged_" + c.name, c.bytes});
  }
  for (const Bytes& b : all) {
    SCOPED_TRACE(b.name);
    const std::optional<Json> tree = parse_history_text(b.bytes);
    Json elements = Json::array();
    // The callback may already have run when the reader meets a fault further on, so the elements
    // count only if the call returns true. A caller has to be ready to throw away what it
    // collected.
    const bool whole =
        read_history_list(b.bytes, [&](Json&& element) { elements.push_back(std::move(element)); });
    // Being readable is not enough here: a single object or string is a value for the tree reader
    // but not a list, so the element reader must return false for it.
    ASSERT_EQ(whole, tree && tree->is_array());
    if (whole) {
      EXPECT_EQ(elements, *tree);
      // Equality alone would let 1 pass for 1.0. The written text also shows a difference in how a
      // number was kept.
      EXPECT_EQ(write_history_text(elements, "\n"), write_history_text(*tree, "\n"));
    }
  }
}

// The top of the list for the first frame, from the file's beginning: the first elements and the
// count, or nothing when the beginning does not read so (the whole read then decides).
TEST(HistoryHead, IsTheFilesFirstElementsAndItsLength) {
  struct Case {
    std::string name;
    std::optional<std::string> bytes; // nothing: no file
    // How many elements are asked for. The list may have fewer, and then top holds all of them.
    std::size_t count;
    std::optional<std::string> top; // JSON text; nothing: no head
    // The length of the whole list, not of top. It is not compared when no head is expected.
    std::size_t total;
  };
  const std::string text = fifty_text();
  // The strings hold quotes, brackets and commas, which must not end an element: in
  // escapes_in_strings the list has 3 elements, of which 2 are asked for. With element 10 damaged
  // and 2 asked for, the head is still given with a total of 50, as elements past the top are only
  // counted. Half a file gives no head, although its first two elements are whole, because without
  // the list's end the length is unknown.
  const std::vector<Case> cases = {
      {"no_file", std::nullopt, 3, std::nullopt, 0},
      {"empty_list", "[ ]", 3, "[]", 0},
      {"fewer_than_asked", "[1, {\"a\": \"],\"}]", 3, "[1, {\"a\": \"],\"}]", 2},
      {"escapes_in_strings", R"([{"a": "\"],\\"}, "\\", "\u005d]"] )", 2,
       R"([{"a": "\"],\\"}, "\\"])", 3},
      {"fifty", text, 2, "[" + fifty_entries()[0].dump() + ", " + fifty_entries()[1].dump() + "]",
       50},
      // Damage beyond the top is the whole read's to find.
      {"damaged_further_on", with_element(10, "{\"file\": \"\xCA\xD3.mp4\"}"), 2,
       "[" + fifty_entries()[0].dump() + ", " + fifty_entries()[1].dump() + "]", 50},
      {"damaged_in_the_top", with_element(1, "{\"file\": \"\xCA\xD3.mp4\"}"), 2, std::nullopt, 0},
      {"key_twice_in_the_top", with_element(0, R"({"a": 1, "a": 2})"), 2, std::nullopt, 0},
      {"cut_short", text.substr(0, text.size() / 2), 2, std::nullopt, 0},
      {"byte_order_mark", "\xEF\xBB\xBF" + text, 2, std::nullopt, 0},
      {"not_a_list", R"({"a": [1]})", 2, std::nullopt, 0},
      {"comment_in_the_top", "[1, // x\n 2]", 2, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const fs::path path = history_in(folder);
    if (c.bytes) {
      write_bytes(path, *c.bytes);
    }
    // Read whole at once, and cut into chunks of a few bytes (through strings and escapes).
    for (const std::size_t chunk :
         {std::size_t{1} << 18, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
      SCOPED_TRACE(chunk);
      const std::optional<HistoryHead> head =
          read_history_head(utf8_from_path(path), c.count, chunk);
      // An ASSERT, because the lines below read *c.top, which is valid only if a head was
      // expected.
      ASSERT_EQ(head.has_value(), c.top.has_value());
      if (head) {
        EXPECT_EQ(head->top, Json::parse(*c.top));
        EXPECT_EQ(head->total, c.total);
      }
    }
  }
}

// All three openings use the same damage_time, so each wants the same name. The first gets the
// plain one and the later ones a number starting at 2.
TEST(HistoryDamaged, AnEarlierCopyIsNeverReplaced) {
  TempDir folder;
  const fs::path path = history_in(folder);
  const std::string prefix = utf8_from_path(path) + ".damaged-20261221-183822";
  std::vector<std::string> copies;
  for (const std::string bytes : {"[1,", "[2,", "[3,"}) {
    write_bytes(path, bytes);
    copies.push_back(open_history_file(utf8_from_path(path), damage_time).moved_to);
  }
  EXPECT_EQ(copies, (std::vector<std::string>{prefix, prefix + "-2", prefix + "-3"}));
  EXPECT_EQ(read_bytes(fs::path(prefix)), "[1,");
  EXPECT_EQ(read_bytes(fs::path(prefix + "-3")), "[3,");
}

TEST(HistoryDamaged, AWholeListOrNoFileIsLeftAlone) {
  TempDir folder;
  const fs::path path = history_in(folder);
  OpenedHistory opened = open_history_file(utf8_from_path(path), damage_time);
  EXPECT_EQ(opened.items, Json::array());
  EXPECT_EQ(opened.moved_to, "");
  write_bytes(path, fifty_text());
  opened = open_history_file(utf8_from_path(path), damage_time);
  EXPECT_EQ(opened.items, fifty_entries());
  EXPECT_EQ(opened.moved_to, "");
  // The single entry is history.json: neither a moved copy nor a temporary was created for a file
  // that reads well.
  EXPECT_EQ(snapshot(folder.path()).size(), 1u);
}

// ---- Saving -----------------------------------------------------------------------------------

std::vector<ReplaceCase> replace_cases() {
  // The last case's old file has 10003 bytes, far more than the new text. If a save wrote over the
  // old bytes without dropping the rest, the comparison of the whole content would show the tail.
  std::vector<ReplaceCase> cases{
      {"no_file", std::nullopt, std::nullopt},
      {"byte_order_mark", "\xEF\xBB\xBF[1]", std::nullopt},
      {"invalid_json", "[1,", std::nullopt},
      {"longer_old_list", std::string(10000, ' ') + "[1]", std::nullopt},
  };
  // The cases that depend on the system are added to the common ones, so both run through the same
  // checks.
  for (auto& c : platform_replace_cases())
    cases.push_back(std::move(c));
  return cases;
}

class HistorySaveReplaces : public testing::TestWithParam<ReplaceCase> {};

// The file holds the golden text in the system's line ends (CR LF on Windows).
TEST_P(HistorySaveReplaces, WhateverWasThere) {
  const ReplaceCase& c = GetParam();
  TempDir folder;
  const fs::path history = history_in(folder);
  if (c.old_bytes)
    write_bytes(history, *c.old_bytes);
  // Set after the bytes are written, as the mode may forbid writing.
  if (c.old_mode)
    fs::permissions(history, *c.old_mode);

  save_history_file(utf8_from_path(history), example_items);

  EXPECT_EQ(read_bytes(history), with_line_end(golden("example_record.json"), line_end_on_disk));
  EXPECT_EQ(load_history_file(utf8_from_path(history)), example_items);
  EXPECT_TRUE(temporaries(folder.path()).empty());
  // A save puts a new file in the old one's place, so the old permissions stay only if they are
  // carried over to it.
  if (c.old_mode) {
    EXPECT_EQ(fs::status(history).permissions(), *c.old_mode);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HistorySaveReplaces, testing::ValuesIn(replace_cases()),
                         [](const auto& info) { return info.param.name; });

std::vector<FailedSaveCase> failed_save_cases() {
  // The first two cases fail in the file system. The third has a path that can be written and a
  // valid old list, so only the new value can make it fail, and the old list must still be there
  // afterwards.
  std::vector<FailedSaveCase> cases{
      {"history_path_is_a_folder",
       [](const TempDir& t) {
         fs::create_directory(history_in(t));
         write_bytes(history_in(t) / "inside", "x");
         return history_in(t);
       },
       example_items},
      {"parent_is_a_file",
       [](const TempDir& t) {
         write_bytes(t.path() / "plain", "keep");
         return t.path() / "plain" / "history.json";
       },
       example_items},
      {"text_not_utf8", file_holding(R"(["old"])"), Json::array({"caf\xE9"})},
  };
  for (auto& c : platform_failed_saves())
    cases.push_back(std::move(c));
  return cases;
}

class HistoryFailedSave : public testing::TestWithParam<FailedSaveCase> {};

TEST_P(HistoryFailedSave, LeavesEverythingAsItWas) {
  const FailedSaveCase& c = GetParam();
  TempDir folder;
  const fs::path path = c.prepare(folder);
  // Taken after prepare, so it holds the case's own setup, and before around, which may change
  // things for the time of the save.
  const auto before = snapshot(folder.path());

  // Turns the result into a number that around can pass back: 0 for a save that worked, 1 for a
  // system error, 2 for a value that cannot be written. Any other exception leaves the lambda and
  // fails the test.
  const auto save = [&] {
    try {
      save_history_file(utf8_from_path(path), c.items);
      return 0;
    } catch (const std::system_error&) {
      return 1;
    } catch (const std::invalid_argument&) {
      return 2;
    }
  };
  // The case decides what surrounds the save and returns its outcome. Whatever it changes for that
  // time has to be undone before it returns, or the snapshots below would differ.
  const int outcome = c.around(path, save);

  EXPECT_NE(outcome, 0) << "the save was expected to fail";
  EXPECT_EQ(snapshot(folder.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, HistoryFailedSave, testing::ValuesIn(failed_save_cases()),
                         [](const auto& info) { return info.param.name; });

// A failure's message reaches the page as text: UTF-8 in every system language (the Windows
// tests run in a Chinese one), without the line break system messages end with.
TEST(HistorySaveMessage, SaysWhyInUtf8) {
  // With a folder in the file's place, the new text can be written to a temporary but not put
  // under the final name, so the error comes from the replace step named in the message.
  TempDir folder;
  fs::create_directory(history_in(folder));
  write_bytes(history_in(folder) / "inside", "x");
  try {
    save_history_file(utf8_from_path(history_in(folder)), example_items);
    ADD_FAILURE() << "the save was expected to fail";
  } catch (const std::system_error& e) {
    const std::string what = e.what();
    // dump() throws on a string that is not valid UTF-8, which makes it the check here.
    EXPECT_NO_THROW(Json(what).dump()) << "not UTF-8: " << what;
    EXPECT_TRUE(what.starts_with("replace history file: ")) << what;
    // The system's own reason must follow the prefix.
    EXPECT_GT(what.size(), std::string_view("replace history file: ").size()) << what;
    EXPECT_EQ(what.find_first_of("\r\n"), std::string::npos) << what;
  }
}

// ---- Saves that meet: threads, kills and leftovers --------------------------------------------

// The reader reads as the program does (files/file_ops.h), resting reader_pause between reads.
TEST(HistoryConcurrentSaves, EveryReadFindsOneWholeSavedList) {
  TempDir folder;
  const std::string path = utf8_from_path(history_in(folder));
  constexpr long writers = 4;
  constexpr long rounds = 40;
  // Writes a list before the reader starts, so a read that finds no file counts as bad rather than
  // as too early. The writer number -1 belongs to none of the threads.
  save_history_file(path, history_entry(-1, 0));

  std::atomic<bool> writing{true};
  std::atomic<long> failed_saves{0};
  std::atomic<long> reads{0};
  std::atomic<long> bad_reads{0};
  std::thread reader([&] {
    while (writing) {
      // A read that gives no list, or an incomplete one, is only counted here; the main thread
      // judges the count after both kinds of thread have ended.
      if (!complete_history_entry(parse_history_text(read_whole_file(path))))
        ++bad_reads;
      ++reads;
      std::this_thread::sleep_for(reader_pause);
    }
  });
  std::vector<std::thread> threads;
  // Each writer takes its number by value, since the loop changes w while the threads run. In all
  // they make 4 * 40 = 160 saves to the same path.
  for (long w = 0; w < writers; ++w)
    threads.emplace_back([&, w] {
      for (long r = 0; r < rounds; ++r) {
        try {
          save_history_file(path, history_entry(w, r));
        } catch (const std::exception&) {
          // Caught and counted, because an exception leaving a thread's function would end the
          // whole test program.
          ++failed_saves;
        }
      }
    });
  for (auto& t : threads)
    t.join();
  // Cleared only after all writers have been joined, so the reader covers the whole time of
  // saving. Joining the reader first would wait forever.
  writing = false;
  reader.join();

  EXPECT_EQ(failed_saves, 0);
  EXPECT_EQ(bad_reads, 0) << "of " << reads << " reads";
  // Each writer's last save came after its others, so the file ends with one of those.
  const auto last = complete_history_entry(parse_history_text(read_whole_file(path)));
  ASSERT_TRUE(last.has_value());
  // The pair is the writer and its round. Any of the four may come last, but its round must be 39.
  EXPECT_EQ(last->second, rounds - 1);
  EXPECT_TRUE(temporaries(folder.path()).empty());
}

// Thrown out of the line callback to make run_streaming end the child. A type of its own keeps
// this planned stop apart from real errors.
struct KilledHere {};

// Savers are test children that save round after round; each is killed (by the process runner,
// as a cancelled download is) at a random moment after its first save.
TEST(HistoryCrashSafety, KilledSaverLeavesAWholeEarlierOrLaterList) {
  TempDir folder;
  const std::string path = utf8_from_path(history_in(folder));
  constexpr long kills = 200;
  // A fixed seed gives the same delays on each run with the same library; where a kill falls
  // within a save still varies with the machine.
  std::mt19937 random(20240501);
  std::uniform_int_distribution<int> delay_us(0, 4000);
  save_history_file(path, history_entry(-1, 0));

  // The number in the file written above, so that round 0 already has something to exceed.
  long previous = -1;
  for (long k = 0; k < kills; ++k) {
    // Tells a saver that was killed after a save from one that ended by itself, since both reach
    // the same place below.
    bool first_save_done = false;
    for (int start = 1;; ++start) {
      try {
        tolvane::download::run_streaming(
            {test_child_program(), "save-history", path, std::to_string(k)},
            [&](std::string_view line) {
              if (line == "saved") {
                first_save_done = true;
                // The child goes on saving while this callback sleeps, so the kill can land at any
                // step of a later save, up to 4 milliseconds after the first one was reported.
                std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
                throw KilledHere{};
              }
            });
      } catch (const KilledHere&) {
      } catch (const tolvane::download::StartFailed& e) {
        // Under wine, CreateProcessW now and then answers ERROR_INTERNAL_ERROR to a start right
        // after a kill on a loaded machine (twice in 18 runs of this test); that saver never ran,
        // so its round is tried again. A start that fails three times running fails the test.
        ASSERT_LT(start, 3) << "saver " << k << ": " << e.what();
        testing::Test::RecordProperty("saver_" + std::to_string(k) + "_start_failed", e.what());
        continue;
      }
      // Reached after the kill, or when the child ended without one. Only a failed start goes
      // round again.
      break;
    }
    ASSERT_TRUE(first_save_done) << "saver " << k << " ended before its first save";

    // The child is gone by now, so the file is read directly, with no saver to meet.
    const auto found = complete_history_entry(parse_history_text(read_bytes(history_in(folder))));
    ASSERT_TRUE(found.has_value()) << "after kill " << k;
    // The saver of this round finished at least one save, so the file moved on, and only forward.
    EXPECT_EQ(found->first, k);
    EXPECT_GT(found->first, previous);
    previous = found->first;
  }
  // A kill between creating and renaming the temporary file leaves it behind: at most one each,
  // and the next save of a live program sweeps them all.
  const auto left = temporaries(folder.path());
  EXPECT_LE(static_cast<long>(left.size()), kills);
  testing::Test::RecordProperty("temporaries_left", static_cast<int>(left.size()));
  // The killed savers' processes no longer exist, so this save may remove their temporaries; those
  // of a live process would have stayed.
  save_history_file(path, history_entry(kills, 0));
  EXPECT_TRUE(temporaries(folder.path()).empty());
}

// A set, so that comparing names does not depend on the order in which the system lists them.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(utf8_from_path(entry.path().filename()));
  return names;
}

// A save removes the temporaries of programs that have ended, and nothing else: not those of a
// program that still runs (its save may be under way), not its own, not other files' and not
// names of another form.
TEST(HistoryLeftovers, OnlyThoseOfEndedProgramsAreRemoved) {
  TempDir folder;
  const std::string ended_file = folder.utf8("ended.pid");
  // Run to its end only to obtain the process id of a program that has ended. The child writes its
  // id to the file.
  tolvane::download::run_captured({test_child_program(), "pidfile", ended_file}, 30s);
  const std::string ended = read_bytes(tolvane::text::path_from_utf8(ended_file));
  // Checked before the second child's thread is started: returning from the test with that thread
  // unjoined would end the program.
  ASSERT_FALSE(ended.empty());

  const std::string running_file = folder.utf8("running.pid");
  const std::string go = folder.utf8("go");
  std::promise<void> ready;
  // run_streaming returns only when the child ends, and this child waits for the go file, so it
  // needs a thread of its own.
  std::thread running([&] {
    tolvane::download::run_streaming(
        {test_child_program(), "pidfile", running_file, "out", "ready\n", "wait-for", go, "60000"},
        [&](std::string_view line) {
          if (line == "ready")
            ready.set_value();
        });
  });
  // The child reports ready after writing its process id, so the id file can be read once this
  // returns.
  ready.get_future().wait();
  const std::string runs = read_bytes(tolvane::text::path_from_utf8(running_file));
  const std::string own = std::to_string(tolvane::testing_support::own_process_id());

  // Only history.json.tmp-, a process id, a dash and a number make a leftover of this file. These
  // names each miss a condition: the process still runs, it is the one saving, the id is not a
  // number, the last part is absent, the id is 0, or the name belongs to another file.
  const std::set<std::string> kept{"history.json.tmp-" + runs + "-0",
                                   "history.json.tmp-" + own + "-999999",
                                   "history.json.tmp-x-1",
                                   "history.json.tmp-" + ended,
                                   "history.json.tmp-0-1",
                                   "other.json.tmp-" + ended + "-0"};
  // Same ended process, two different numbers: the number plays no part in the choice.
  const std::set<std::string> removed{"history.json.tmp-" + ended + "-0",
                                      "history.json.tmp-" + ended + "-17"};
  for (const auto& name : kept)
    write_bytes(folder.path() / tolvane::text::path_from_utf8(name), "left");
  for (const auto& name : removed)
    write_bytes(folder.path() / tolvane::text::path_from_utf8(name), "left");

  save_history_file(utf8_from_path(history_in(folder)), example_items);
  // Written only after the save, so the second child was certainly alive while leftovers were
  // being removed. It also lets the child end, without which the join below would wait for its
  // time limit.
  write_bytes(tolvane::text::path_from_utf8(go), "");
  running.join();

  std::set<std::string> expected = kept;
  // Besides the kept names, the folder holds the saved list and the test's own helper files.
  // Comparing the whole set shows both a leftover that stayed and a file that should not have
  // gone.
  expected.insert({"history.json", "ended.pid", "running.pid", "go"});
  EXPECT_EQ(names_in(folder.path()), expected);
}

} // namespace
