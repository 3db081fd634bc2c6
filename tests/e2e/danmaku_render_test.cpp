// The danmaku's ASS as a player draws it: libass (ffmpeg's subtitles filter) burns one frame of
// a plain video, and each comment's pixels are where its lane and its move say, in its colour,
// while the lanes nobody took and the picture's lower part stay clear.
//
// TOLVANE_DANMAKU_SHOT=<file.png> also keeps the frame as a picture (docs/screenshot-danmaku.png).
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "danmaku/ass.h"
#include "download/process.h"
#include "support/temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr int width = 1280;
constexpr int height = 720;
constexpr double frame_time = 2.5;
// The plain video's colour (0x203040): anything else is drawn on it.
constexpr int background[3] = {0x20, 0x30, 0x40};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A path inside a filter's option, quoted as ffmpeg's filter graphs read it.
std::string filter_quoted(const std::string& path) {
  std::string out = "'";
  for (const char c : path) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

struct Frame {
  std::string rgb;
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(rgb.data()) + (y * width + x) * 3;
  }
  bool drawn(int x, int y) const {
    const unsigned char* p = at(x, y);
    for (int c = 0; c < 3; ++c) {
      if (std::abs(p[c] - background[c]) > 40) {
        return true;
      }
    }
    return false;
  }
};

struct Box {
  int left, top, right, bottom; // right and bottom excluded
};

template <typename Test> int count_in(const Frame& frame, Box box, Test test) {
  int count = 0;
  for (int y = std::max(box.top, 0); y < std::min(box.bottom, height); ++y) {
    for (int x = std::max(box.left, 0); x < std::min(box.right, width); ++x) {
      count += test(frame.at(x, y), frame.drawn(x, y)) ? 1 : 0;
    }
  }
  return count;
}

int drawn_in(const Frame& frame, Box box) {
  return count_in(frame, box, [](const unsigned char*, bool drawn) { return drawn; });
}

// One comment on screen at frame_time, as the file places it: its box (a little wider than its
// lane for the border) and its colour (0xRRGGBB).
struct Placed {
  Box box;
  unsigned colour;
  std::string text;
};

double seconds_of(const std::string& time) {
  return std::stod(time.substr(0, time.find(':'))) * 3600 +
         std::stod(time.substr(time.find(':') + 1, 2)) * 60 +
         std::stod(time.substr(time.rfind(':') + 1));
}

unsigned colour_of(const std::string& tags) {
  static const std::regex c(R"(\\c&H([0-9A-F]{2})([0-9A-F]{2})([0-9A-F]{2})&)");
  std::smatch m;
  if (!std::regex_search(tags, m, c)) {
    return 0xFFFFFF;
  }
  return static_cast<unsigned>(std::stoi(m[3], nullptr, 16) << 16 |
                               std::stoi(m[2], nullptr, 16) << 8 | std::stoi(m[1], nullptr, 16));
}

std::vector<Placed> on_screen(const std::string& ass, int lane_height) {
  static const std::regex line(
      R"(Dialogue: \d,([0-9:.]+),([0-9:.]+),Danmaku,,0,0,0,,\{([^}]*)\}([^\n]*))");
  static const std::regex move(R"(\\move\((-?\d+),(\d+),(-?\d+),\d+\))");
  static const std::regex pos(R"(\\an([28])\\pos\((\d+),(\d+)\))");
  std::vector<Placed> placed;
  for (auto it = std::sregex_iterator(ass.begin(), ass.end(), line); it != std::sregex_iterator();
       ++it) {
    const double start = seconds_of((*it)[1]);
    const double end = seconds_of((*it)[2]);
    if (frame_time < start || frame_time >= end) {
      continue;
    }
    const std::string tags = (*it)[3];
    std::smatch m;
    Box box{};
    if (std::regex_search(tags, m, move)) {
      const double from = std::stod(m[1]);
      const double to = std::stod(m[3]);
      const double left = from + (to - from) * (frame_time - start) / (end - start);
      const int y = std::stoi(m[2]);
      box = {static_cast<int>(left) - 6, y, static_cast<int>(left - std::min(to, from)) + 6,
             y + lane_height};
    } else if (std::regex_search(tags, m, pos)) {
      const int x = std::stoi(m[2]);
      const int y = std::stoi(m[3]);
      // Centred on x; the text's own width is the player's, a generous band holds it.
      box = m[1] == "8" ? Box{x - 300, y, x + 300, y + lane_height}
                        : Box{x - 300, y - lane_height, x + 300, y};
    } else {
      ADD_FAILURE() << "unplaced dialogue: " << it->str();
      continue;
    }
    placed.push_back({box, colour_of(tags), (*it)[4]});
  }
  return placed;
}

TEST(DanmakuRenderTest, EachCommentIsDrawnInItsLaneAndColourAndEmptyLanesStayClear) {
  testing_support::TempDir dir;
  danmaku::Options options;
  options.video = {width, height};
  options.blocked_words = {"剧透"};
  const danmaku::Conversion converted = danmaku::ass_from_xml(
      read_file(fs::path(TOLVANE_FIXTURES_DIR) / "danmaku/render.xml"), options);
  ASSERT_EQ(converted.shown, 8u);
  ASSERT_EQ(converted.blocked, 1u);
  const fs::path ass = dir.path() / "frame.ass";
  std::ofstream(ass, std::ios::binary) << converted.ass;

  const fs::path raw = dir.path() / "frame.rgb";
  const std::string source = "color=c=0x203040:size=" + std::to_string(width) + "x" +
                             std::to_string(height) + ":rate=10:duration=3";
  const std::vector<std::string> burn{"/usr/bin/ffmpeg",
                                      "-v",
                                      "error",
                                      "-nostdin",
                                      "-f",
                                      "lavfi",
                                      "-i",
                                      source,
                                      "-vf",
                                      "subtitles=filename=" + filter_quoted(ass.string()),
                                      "-ss",
                                      "2.5",
                                      "-frames:v",
                                      "1"};
  std::vector<std::string> to_raw = burn;
  to_raw.insert(to_raw.end(), {"-f", "rawvideo", "-pix_fmt", "rgb24", "-y", raw.string()});
  const auto run = download::run_captured(to_raw, std::chrono::minutes(2));
  ASSERT_EQ(run.status, 0) << run.err_tail;
  Frame frame{read_file(raw)};
  ASSERT_EQ(frame.rgb.size(), static_cast<std::size_t>(width * height * 3));

  const int lane_height = static_cast<int>(std::ceil(danmaku::font_size_for(height) * 1.2));
  const std::vector<Placed> placed = on_screen(converted.ass, lane_height);
  ASSERT_EQ(placed.size(), 8u) << converted.ass;
  int lowest_lane_end = 0;
  for (const Placed& p : placed) {
    EXPECT_GT(drawn_in(frame, p.box), 200) << "nothing drawn for " << p.text;
    const int r = p.colour >> 16, g = p.colour >> 8 & 0xFF, b = p.colour & 0xFF;
    const int coloured = count_in(frame, p.box, [&](const unsigned char* px, bool) {
      return std::abs(px[0] - r) < 40 && std::abs(px[1] - g) < 40 && std::abs(px[2] - b) < 40;
    });
    EXPECT_GT(coloured, 100) << p.text << " is not drawn in its colour";
    if (p.box.bottom < height / 2) {
      lowest_lane_end = std::max(lowest_lane_end, p.box.bottom);
    }
  }
  // Each scrolling lane left of its comment: nothing there yet (the top comment is centred).
  for (const Placed& p : placed) {
    if (p.box.right - p.box.left < 600) {
      EXPECT_EQ(drawn_in(frame, {p.box.right + 8, p.box.top + 4, width, p.box.bottom - 4}), 0)
          << "something drawn behind " << p.text;
    }
  }
  // The lanes nobody took, down to the bottom comment: clear.
  EXPECT_EQ(drawn_in(frame, {0, lowest_lane_end + 4, width, height - lane_height - 4}), 0);

  if (const char* shot = std::getenv("TOLVANE_DANMAKU_SHOT")) {
    std::vector<std::string> to_png = burn;
    to_png.insert(to_png.end(), {"-y", shot});
    const auto saved = download::run_captured(to_png, std::chrono::minutes(2));
    EXPECT_EQ(saved.status, 0) << saved.err_tail;
  }
}

} // namespace
} // namespace tolvane
