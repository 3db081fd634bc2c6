// What the page gets before its first frame: the top of the history with the list's length, as a
// script that parses back to exactly those entries, and this platform's fonts.
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/page_start.h"

namespace tolvane::bridge {
namespace {

using Json = nlohmann::ordered_json;

Json entry(int n, const std::string& file) {
  return Json{{"file", file},
              {"size", std::to_string(n) + " MB"},
              {"time", "2024-01-01 12:00:00"},
              {"folder", "/下载"},
              {"path", "/下载/" + file}};
}

Json history_of(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) {
    list.push_back(entry(i, "第" + std::to_string(i) + "集.mp4"));
  }
  return list;
}

// Undoes the script's own quoting: the text inside JSON.parse('...') as the page reads it.
Json parsed_start(const std::string& script) {
  const std::string head = "window.__tolvaneStartHistory = JSON.parse(";
  EXPECT_EQ(script.rfind(head, 0), 0U) << script;
  EXPECT_EQ(script.substr(script.size() - 3), ");\n") << script;
  const std::string literal = script.substr(head.size(), script.size() - head.size() - 3);
  EXPECT_GE(literal.size(), 2U);
  EXPECT_EQ(literal.front(), '\'') << literal;
  EXPECT_EQ(literal.back(), '\'') << literal;
  std::string text;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    if (literal[i] != '\\') {
      text += literal[i];
      continue;
    }
    const char next = literal[++i];
    if (next == 'u') {
      const auto code = std::stoul(literal.substr(i + 1, 4), nullptr, 16);
      i += 4;
      EXPECT_TRUE(code >= 0x800 && (code < 0xD800 || code > 0xDFFF)) << "three UTF-8 bytes";
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (next == 'x') {
      text += static_cast<char>(std::stoul(literal.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else if (next == 'n') {
      text += '\n';
    } else if (next == 'r') {
      text += '\r';
    } else if (next == 't') {
      text += '\t';
    } else {
      text += next; // \\ \' \"
    }
  }
  return Json::parse(text);
}

TEST(StartHistoryTest, GivesTheFirstRowsAndTheWholeLength) {
  struct Case {
    Json history;
    std::size_t rows;
    std::size_t total;
    std::size_t given;
  };
  const Case cases[] = {
      {Json::array(), 40, 0, 0},        {history_of(3), 40, 3, 3},  {history_of(40), 40, 40, 40},
      {history_of(1000), 40, 1000, 40}, {history_of(10), 0, 10, 0}, {Json::object(), 40, 0, 0},
      {Json("not a list"), 40, 0, 0},
  };
  for (const Case& c : cases) {
    const Json start = parsed_start(start_history_script(c.history, c.rows));
    EXPECT_EQ(start["total"], c.total) << c.history.dump();
    ASSERT_EQ(start["entries"].size(), c.given) << c.history.dump();
    for (std::size_t i = 0; i < c.given; ++i) {
      EXPECT_EQ(start["entries"][i], c.history[i]);
    }
  }
}

TEST(StartHistoryTest, NamesThatCouldEndTheScriptStayText) {
  // Quotes, backslashes, line ends (U+2028 ends a line in older script engines), a script end tag
  // and a key that an object literal would take for the prototype.
  Json list = Json::array({entry(1, "a'b\"c\\d\ne\u2028f</script>.mp4")});
  list[0]["__proto__"] = "x";
  const std::string script = start_history_script(list);
  EXPECT_EQ(script.find('\n'), script.size() - 1) << "one line: " << script;
  EXPECT_EQ(script.find("\u2028"), std::string::npos) << script;
  const Json start = parsed_start(script);
  EXPECT_EQ(start["entries"][0], list[0]);
}

TEST(FontStyleSheetTest, SetsTheFamiliesOnTheRootAndEndsWithAGenericFamily) {
  for (const bool grey : {false, true}) {
    const std::string sheet = font_style_sheet(grey);
    std::smatch family;
    ASSERT_TRUE(std::regex_search(sheet, family, std::regex(R"(--ui-font: ([^;]+);)"))) << sheet;
    EXPECT_EQ(sheet.rfind(":root {", 0), 0U) << sheet;
    // sans-serif stands in for a named family that is missing on some machine.
    EXPECT_NE(family[1].str().find("sans-serif"), std::string::npos) << sheet;
    std::smatch mono;
    ASSERT_TRUE(std::regex_search(sheet, mono, std::regex(R"(--ui-mono: ([^;]+);)"))) << sheet;
    EXPECT_NE(mono[1].str().find("monospace"), std::string::npos) << sheet;
  }
}

} // namespace
} // namespace tolvane::bridge
