#include "download/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tolvane::download {
namespace {

// The child's side, written from the rules of the Microsoft C runtime (parse_cmdline): the
// program up to the next quote or blank, no escapes; then arguments split at blanks outside
// quotes, 2n backslashes before a quote giving n and toggling the quote, 2n+1 giving n and a
// literal quote, other backslashes literal.
std::vector<std::string> split_like_msvcrt(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) {
      program.push_back(line[i]);
    }
    ++i;
  } else {
    for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) {
      program.push_back(line[i]);
    }
  }
  args.push_back(program);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    if (i >= line.size()) {
      return args;
    }
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes, ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"'); // "" inside quotes: a literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg.append(backslashes, '\\');
      if (i >= line.size() || (!quoted && (line[i] == ' ' || line[i] == '\t'))) {
        break;
      }
      arg.push_back(line[i]);
    }
    args.push_back(arg);
  }
}

struct QuoteCase {
  const char* name;
  std::vector<std::string> argv;
};

// The case's name in the test's name, instead of its bytes.
void PrintTo(const QuoteCase& c, std::ostream* os) {
  *os << c.name;
}

class CommandLineTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(CommandLineTest, ChildReadsBackEveryArgument) {
  const auto line = windows_command_line(GetParam().argv);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(split_like_msvcrt(*line), GetParam().argv) << *line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineTest,
    testing::Values(
        QuoteCase{"plain", {"C:\\Python\\Scripts\\yt-dlp", "-x", "--audio-format", "mp3"}},
        QuoteCase{"program_with_spaces", {"C:\\Program Files\\yt-dlp.exe", "a"}},
        QuoteCase{"empty_argument", {"C:\\y.exe", "", "b", ""}},
        QuoteCase{"shell_characters",
                  {"C:\\y.exe", "|", "%(title)s.%(ext)s", "^", "*", "&", "<", ">", "%PATH%"}},
        QuoteCase{
            "format_selector",
            {"C:\\y.exe", "-f", "bv*[vcodec^=avc1]+ba[ext=m4a]/bv*[ext=mp4]+ba[ext=m4a]/bv*+ba/b"}},
        QuoteCase{"output_folder",
                  {"C:\\y.exe", "-o", "D:\\Users\\me\\Desktop\\B站下载\\%(title)s.%(ext)s"}},
        QuoteCase{"quotes", {"C:\\y.exe", "\"", "a\"b", "\"quoted\"", "it's"}},
        QuoteCase{"backslashes", {"C:\\y.exe", "\\", "a\\", "a\\\\", "\\\"", "a b\\", "D:\\"}},
        QuoteCase{"blanks", {"C:\\y.exe", "a b", "\t", "line\nbreak", " lead", "trail "}},
        QuoteCase{"chinese", {"C:\\y.exe", "中文 标题", "https://www.bilibili.com/video/BV1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineTextTest, QuotesOnlyWhereNeeded) {
  EXPECT_EQ(windows_command_line({"C:\\a b\\y", "-x", "a b", "", "a\\\"b", "c\\ d\\"}),
            "\"C:\\a b\\y\" -x \"a b\" \"\" \"a\\\\\\\"b\" \"c\\ d\\\\\"");
  // A program path holding a quote cannot be written for the runtime's rules.
  EXPECT_FALSE(windows_command_line({"C:\\a\"b\\y"}).has_value());
  EXPECT_FALSE(windows_command_line({}).has_value());
}

} // namespace
} // namespace tolvane::download
