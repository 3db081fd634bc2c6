// The site's danmaku XML read into comments: each <d p="time,mode,size,colour,...">text</d>.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::danmaku {

// How a comment moves. The site's modes 1-3 scroll right to left, 4 sits at the bottom, 5 at
// the top, 6 scrolls left to right; 7 (positioned by a script of its own), 8 (code) and any other
// are not drawn.
enum class Motion { scroll, reverse, top, bottom, none };

struct Comment {
  double time = 0; // seconds into the video
  Motion motion = Motion::none;
  int size = 25;                   // the site's font size: 25 is the usual one
  std::uint32_t colour = 0xFFFFFF; // 0xRRGGBB
  std::string text;                // entities decoded
  bool operator==(const Comment&) const = default;
};

// The file is not danmaku XML: not well formed, or no <i> root.
class DamagedDanmaku : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

Motion motion_of_mode(int mode);

// Every <d> of the root, in the file's order. A <d> whose p attribute cannot be read is left
// out (one bad comment should not cost the others); a damaged document throws DamagedDanmaku.
std::vector<Comment> parse_comments(std::string_view xml);

} // namespace tolvane::danmaku
