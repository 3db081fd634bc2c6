// The danmaku XML as an ASS file: golden files for lanes, stacking, colours, the screen share,
// the filter and escaping; the lanes' promise (no two comments of a lane ever touch) checked
// again from the written file; damaged XML refused with a reason.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "danmaku/ass.h"
#include "danmaku/comments.h"

namespace tolvane::danmaku {
namespace {

std::string fixture_path(const std::string& name) {
  return std::string(TOLVANE_FIXTURES_DIR) + "/danmaku/" + name;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t dialogue_count(const std::string& ass) {
  std::size_t count = 0;
  for (std::size_t at = ass.find("\nDialogue: "); at != std::string::npos;
       at = ass.find("\nDialogue: ", at + 1)) {
    ++count;
  }
  return count;
}

struct GoldenCase {
  const char* name;
  VideoSize video;
  std::vector<std::string> blocked;
  double screen_share;
  std::size_t shown, blocked_count, crowded, undrawable;
};

void PrintTo(const GoldenCase& c, std::ostream* os) {
  *os << c.name;
}

class DanmakuGolden : public ::testing::TestWithParam<GoldenCase> {};

// TOLVANE_UPDATE_GOLDEN=1 writes the expected files afresh; read the difference before keeping it.
TEST_P(DanmakuGolden, WritesTheExpectedFile) {
  const GoldenCase& c = GetParam();
  Options options;
  options.video = c.video;
  options.blocked_words = c.blocked;
  options.layout.screen_share = c.screen_share;
  const Conversion got =
      ass_from_xml(read_file(fixture_path(std::string(c.name) + ".xml")), options);
  const std::string expected_path = fixture_path(std::string(c.name) + ".ass");
  if (std::getenv("TOLVANE_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(expected_path, std::ios::binary) << got.ass;
  }
  EXPECT_EQ(got.ass, read_file(expected_path));
  EXPECT_EQ(got.shown, c.shown);
  EXPECT_EQ(dialogue_count(got.ass), c.shown);
  EXPECT_EQ(got.blocked, c.blocked_count);
  EXPECT_EQ(got.crowded, c.crowded);
  EXPECT_EQ(got.undrawable, c.undrawable);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, DanmakuGolden,
    ::testing::Values(
        // Three at once in three lanes, the earliest first, the reversed one in a lane of its
        // own, the late one back in the first lane.
        GoldenCase{"lanes", {640, 360}, {}, 0.75, 6, 0, 0, 0},
        // Top ones stack down, bottom ones up, each in its colour and size; the dark one with a
        // light border.
        GoldenCase{"still", {1280, 720}, {}, 0.75, 6, 0, 0, 0},
        // A fifth of a 360-line screen holds three lanes: the fourth scrolling and the fourth
        // top comment find none within a second and are dropped.
        GoldenCase{"crowded", {640, 360}, {}, 0.2, 6, 0, 2, 0},
        // Braces, backslashes and line breaks escaped; "剧透" and "spoiler" (any case) filtered;
        // the positioned, code, blank and unreadable ones left out.
        GoldenCase{"filter_escape", {1920, 1080}, {"剧透", "Spoiler", "  "}, 0.75, 3, 2, 0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The scrolling dialogues of a file as the player will move them.
struct Flight {
  double start, end;
  double from_x, to_x;
  int y;
};

double seconds_of(const std::string& time) {
  int h = 0, m = 0;
  double s = 0;
  char colon = 0;
  std::istringstream in(time);
  in >> h >> colon >> m >> colon >> s;
  return h * 3600 + m * 60 + s;
}

std::vector<Flight> flights_in(const std::string& ass) {
  static const std::regex line(
      R"(Dialogue: 0,([0-9:.]+),([0-9:.]+),Danmaku,,0,0,0,,\{\\move\((-?\d+),(\d+),(-?\d+),(\d+)\))");
  std::vector<Flight> flights;
  for (auto it = std::sregex_iterator(ass.begin(), ass.end(), line); it != std::sregex_iterator();
       ++it) {
    const auto& m = *it;
    flights.push_back(
        {seconds_of(m[1]), seconds_of(m[2]), std::stod(m[3]), std::stod(m[5]), std::stoi(m[4])});
  }
  return flights;
}

// Left and right edge of a flight at time t (from its own \move: the left edge goes from
// from_x to to_x; a leftward one is as wide as -to_x, a rightward one as -from_x).
std::pair<double, double> edges_at(const Flight& f, double t) {
  const double left = f.from_x + (f.to_x - f.from_x) * (t - f.start) / (f.end - f.start);
  const double width = f.to_x < f.from_x ? -f.to_x : -f.from_x;
  return {left, left + width};
}

TEST(DanmakuLanes, NoTwoCommentsOfALaneEverOverlap) {
  // A busy minute: comments of many lengths every 0.07 s, some reversed, some larger.
  std::string xml = "<i>";
  const std::vector<std::string> texts{
      "哈",     "哈哈哈哈哈哈", "short",   "一段很长很长很长的弹幕文字",
      "233333", "前方高能",     "emoji 😀😀"};
  for (int i = 0; i < 800; ++i) {
    const int mode = i % 11 == 0 ? 6 : 1;
    const int size = i % 5 == 0 ? 36 : 25;
    xml += "<d p=\"" + std::to_string(i * 0.07) + "," + std::to_string(mode) + "," +
           std::to_string(size) + ",16777215,0,0,u," + std::to_string(i) + "\">" +
           texts[static_cast<std::size_t>(i) % texts.size()] + "</d>";
  }
  xml += "</i>";
  Options options;
  options.video = {854, 480};
  const Conversion got = ass_from_xml(xml, options);
  const std::vector<Flight> flights = flights_in(got.ass);
  ASSERT_EQ(flights.size(), got.shown);
  ASSERT_GT(got.shown, 100u);
  ASSERT_GT(got.crowded, 0u) << "the minute should be too busy for all of them";

  // Each lane's row band (a large comment's spans two rows): overlapping bands share a lane.
  const int lane_height = static_cast<int>(std::ceil(font_size_for(480) * 1.2));
  for (std::size_t a = 0; a < flights.size(); ++a) {
    for (std::size_t b = a + 1; b < flights.size(); ++b) {
      const Flight& x = flights[a];
      const Flight& y = flights[b];
      if (std::abs(x.y - y.y) >= lane_height || x.end <= y.start || y.end <= x.start) {
        continue;
      }
      const double from = std::max(x.start, y.start);
      const double to = std::min(x.end, y.end);
      for (int step = 0; step <= 20; ++step) {
        const double t = from + (to - from) * step / 20.0;
        const auto [xl, xr] = edges_at(x, t);
        const auto [yl, yr] = edges_at(y, t);
        ASSERT_TRUE(xr <= yl + 1 || yr <= xl + 1)
            << "dialogues " << a << " and " << b << " overlap at " << t << " s in row " << x.y;
      }
    }
  }
  // Scrolling comments stay in the top three quarters.
  for (const Flight& f : flights) {
    EXPECT_LE(f.y + lane_height, 480 * 3 / 4);
  }
}

TEST(DanmakuSize, FollowsTheVideoHeight) {
  const std::vector<std::pair<int, int>> cases{
      {360, 18}, {720, 36}, {1080, 54}, {2160, 108}, {100, 8}};
  for (const auto& [height, font] : cases) {
    EXPECT_EQ(font_size_for(height), font) << height;
  }
  Options options;
  options.video = {3840, 2160};
  const std::string ass = ass_from_xml("<i><d p=\"1,1,25,16777215\">x</d></i>", options).ass;
  EXPECT_NE(ass.find("PlayResX: 3840\nPlayResY: 2160\n"), std::string::npos);
  EXPECT_NE(ass.find("Style: Danmaku,Microsoft YaHei,108,"), std::string::npos);
}

TEST(DanmakuText, EscapedForAss) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"plain 文字", "plain 文字"},
      {"{\\pos(1,1)}x", "\\{\\pos(1,1)\\}x"},
      {"a\\nb", "a\\\u2060nb"},
      {"a\\Nb\\hc", "a\\\u2060Nb\\\u2060hc"},
      {"end\\", "end\\"},
      {"c:\\path", "c:\\path"},
      {"two\r\nlines\nthree", "two\\Nlines\\Nthree"},
      {"tab\there", "tab here"},
      {std::string("nul\0bell\a", 9), "nulbell"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(escaped_text(text), want) << text;
  }
}

TEST(DanmakuXml, DamagedFilesAreRefusedWithAReason) {
  const std::vector<std::string> damaged{
      "",
      "not xml at all",
      "<i><d p=\"1,1,25,0\">unclosed</i>",
      "<i><d p=\"1,1,25,0\">x</d>",
      "<i><d p=\"1,1,25,0>x</d></i>",
      "<html><body>412 Precondition Failed</body></html>",
      std::string("<i><d p=\"1,1,25,0\">x\0y</d></i>", 30),
  };
  for (const std::string& xml : damaged) {
    try {
      (void)ass_from_xml(xml, Options{});
      ADD_FAILURE() << "accepted: " << xml;
    } catch (const DamagedDanmaku& e) {
      EXPECT_NE(std::string(e.what()).find("弹幕"), std::string::npos) << e.what();
    }
  }
}

TEST(DanmakuXml, ReadsTheFieldsOfEachComment) {
  const std::vector<Comment> got = parse_comments(
      "<?xml version=\"1.0\"?><i><d p=\"12.5,5,36,16711680,1,0,u,9,10\">&lt;顶&gt;</d>"
      "<d p=\"0,4,18,65280,1,0,u,9\">底</d><d p=\"3,6,25,255\">逆</d>"
      "<d p=\"4,7,25,0\">[]</d><d p=\"-1,1,25,0\">negative time</d><d>no p</d></i>");
  const std::vector<Comment> want{{12.5, Motion::top, 36, 0xFF0000, "<顶>"},
                                  {0, Motion::bottom, 18, 0x00FF00, "底"},
                                  {3, Motion::reverse, 25, 0x0000FF, "逆"},
                                  {4, Motion::none, 25, 0, "[]"}};
  EXPECT_EQ(got, want);
}

} // namespace
} // namespace tolvane::danmaku
