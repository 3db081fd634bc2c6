// The site's danmaku as an ASS subtitle file a player shows over the video: scrolling, top and
// bottom comments in their colours, each in a lane of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::danmaku {

struct VideoSize {
  int width = 1920;
  int height = 1080;
};

struct Layout {
  double scroll_seconds = 8.0; // how long a scrolling comment takes to cross the screen
  double still_seconds = 4.0;  // how long a top or bottom comment stays
  // The part of the height comments may cover: scrolling and top ones from the top, bottom ones
  // from the bottom. The rest of the picture stays clear.
  double screen_share = 0.75;
  // How long a comment may wait for a free lane; one that would wait longer is dropped.
  double longest_wait = 1.0;
  std::string font = "Microsoft YaHei";
};

struct Options {
  VideoSize video;
  // Comments that hold any of these (case folded) are left out; blank words are ignored.
  std::vector<std::string> blocked_words;
  Layout layout;
};

struct Conversion {
  std::string ass;
  std::size_t shown = 0;      // dialogue lines written
  std::size_t blocked = 0;    // left out by the keyword filter
  std::size_t crowded = 0;    // dropped because the screen was full
  std::size_t undrawable = 0; // positioned, code or unknown modes, or empty text
};

// The normal comment's font size for a video of this height: the size follows the picture.
int font_size_for(int height);

// A comment's text as ASS dialogue text: braces and backslashes shown as themselves, line
// breaks as \N.
std::string escaped_text(std::string_view text);

// Throws DamagedDanmaku (comments.h) when the XML cannot be read.
Conversion ass_from_xml(std::string_view xml, const Options& options);

} // namespace tolvane::danmaku
