/*
 * Turns danmaku XML into the text of an ASS subtitle file. The comments are parsed and sorted by
 * time, then each is dropped as undrawable, dropped by the keyword filter, or offered to the
 * screen, which finds it a lane or refuses it. The screen's lanes remember what was placed before,
 * so the order of the offers decides the result. Accepted comments become dialogues, which are
 * sorted again by their final start and written after the header.
 */
#include "danmaku/ass.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "danmaku/comments.h"
#include "danmaku/lanes.h"
#include "text/unicode.h"

namespace tolvane::danmaku {

namespace {

// The site's usual comment size; others are drawn in proportion to it.
constexpr int usual_size = 25;
// It has no width, so it can part a backslash from the next letter without showing.
constexpr char32_t word_joiner = 0x2060;

struct Dialogue {
  double start;
  double end;
  int layer;
  std::string text; // override block and escaped text
};

// Rounds to the nearest whole number, halves away from zero; to_chars ignores the locale, so no
// grouping marks can slip into a tag.
std::string number_text(double value) {
  char buf[32];
  const auto result = std::to_chars(buf, buf + sizeof buf, std::lround(value));
  return std::string(buf, result.ptr);
}

// H:MM:SS.cc, as ASS times are written.
std::string time_text(double seconds) {
  // Rounding once, before the split, lets the carry run through every field: 59.999 s is 6000
  // centiseconds and gives 0:01:00.00, not a seconds field of 60.
  const long long centis = std::llround(std::max(seconds, 0.0) * 100.0);
  const auto two = [](long long v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
  return std::to_string(centis / 360000) + ":" + two(centis / 6000 % 60) + ":" +
         two(centis / 100 % 60) + "." + two(centis % 100);
}

// ASS colours are &HBBGGRR&.
std::string ass_colour(std::uint32_t rgb) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // Red and blue change places: 0xFF8000 becomes 0x0080FF, written &H0080FF&.
  const std::uint32_t bgr = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  std::string out = "&H";
  for (int shift = 20; shift >= 0; shift -= 4) {
    out += digits[(bgr >> shift) & 0xF];
  }
  return out + "&";
}

// A dark comment would vanish into the dark border: it gets a light one.
bool is_dark(std::uint32_t rgb) {
  const double r = (rgb >> 16) & 0xFF;
  const double g = (rgb >> 8) & 0xFF;
  const double b = rgb & 0xFF;
  // Weighted brightness from 0 to 255. Pure blue comes to about 29 and counts as dark, pure red to
  // about 76 and does not.
  return 0.299 * r + 0.587 * g + 0.114 * b < 48.0;
}

// White is already the style's colour in the header, so it needs no tag; the tags returned here go
// inside the caller's braces.
std::string colour_tags(std::uint32_t rgb) {
  std::string tags;
  if (rgb != 0xFFFFFF) {
    tags += "\\c" + ass_colour(rgb);
  }
  if (is_dark(rgb)) {
    tags += "\\3c&HFFFFFF&";
  }
  return tags;
}

// Keywords and comments both pass through this folding, which is what makes their comparison
// ignore case.
std::string folded(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

class KeywordFilter {
public:
  explicit KeywordFilter(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
      // A blank word must not be kept: an empty string is found in every text and would block all
      // comments.
      if (const std::string_view trimmed = text::trim(word); !trimmed.empty()) {
        words_.push_back(folded(trimmed));
      }
    }
  }
  bool blocks(std::string_view text) const {
    if (words_.empty()) {
      return false;
    }
    const std::string haystack = folded(text);
    return std::any_of(words_.begin(), words_.end(), [&](const std::string& word) {
      return haystack.find(word) != std::string::npos;
    });
  }

private:
  std::vector<std::string> words_;
};

// Widths in ems without the font at hand: wide (CJK, full-width) characters take one, marks
// none, the rest a little over half; generous, so that a comment is gone when its move ends.
double em_width(char32_t c) {
  const auto category = u_charType(static_cast<UChar32>(c));
  if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) {
    return 0.0;
  }
  const auto width = u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_EAST_ASIAN_WIDTH);
  return width == U_EA_WIDE || width == U_EA_FULLWIDTH ? 1.0 : 0.6;
}

struct Extent {
  double ems; // the widest line
  int lines;
};

// Line breaks separate lines, so even an empty text has one. The last line has no break after it
// and is measured once the loop ends: "ab\nc" gives 2 lines and 1.2 ems.
Extent extent_of(std::string_view text) {
  Extent extent{0.0, 1};
  double line = 0.0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::next_code_point(text, pos);
    if (c == U'\n') {
      extent.ems = std::max(extent.ems, line);
      line = 0.0;
      ++extent.lines;
    } else if (c != U'\r') {
      line += em_width(c);
    }
  }
  extent.ems = std::max(extent.ems, line);
  return extent;
}

bool is_blank(std::string_view text) {
  return text::trim(text).empty();
}

// What one conversion knows of the screen: its size, the lane height, the lanes of each kind.
class Screen {
public:
  // A height of 1080 gives font 54, lanes of 65 pixels (64.8 rounded up), a gap of 27 between
  // scrolling comments and, at a share of 0.75, 12 lanes. Sizes below 1 are raised to 1.
  Screen(const VideoSize& video, const Layout& layout)
      : width_(std::max(video.width, 1)), height_(std::max(video.height, 1)),
        font_(font_size_for(height_)), lane_height_(static_cast<int>(std::ceil(font_ * 1.2))),
        layout_(layout), scroll_(lane_count(), width_, layout.scroll_seconds, font_ / 2.0),
        top_(lane_count()), bottom_(lane_count()) {}

  int font() const { return font_; }

  // The dialogue for the comment, or nullopt when there is no room for it soon enough.
  std::optional<Dialogue> place(const Comment& comment) {
    const double font = static_cast<double>(font_) * comment.size / usual_size;
    const Extent extent = extent_of(comment.text);
    const double width = extent.ems * font;
    // How many lanes the comment covers. On a 1080 screen one line of size 36 is about 93.3 pixels
    // high and takes 2 lanes of 65. The tiny subtraction keeps a rounding error just above a whole
    // number from costing another lane.
    const int span = static_cast<int>(std::ceil(font * 1.2 * extent.lines / lane_height_ - 1e-9));
    std::string tags = colour_tags(comment.colour);
    if (comment.size != usual_size) {
      tags += "\\fs" + number_text(font);
    }
    const std::string text = escaped_text(comment.text);
    if (comment.motion == Motion::scroll || comment.motion == Motion::reverse) {
      const bool leftwards = comment.motion == Motion::scroll;
      const auto slot = scroll_.take(comment.time, width, span, leftwards, layout_.longest_wait);
      if (!slot) {
        return std::nullopt;
      }
      // The style's alignment is 7, top left, so the move gives the comment's top left corner: it
      // travels between the screen's right edge and one full comment width left of the screen,
      // hidden at both ends.
      const std::string y = number_text(slot->lane * lane_height_);
      const std::string right = number_text(width_);
      const std::string off_left = number_text(-width);
      const std::string from = leftwards ? right : off_left;
      const std::string to = leftwards ? off_left : right;
      return Dialogue{slot->start, slot->start + layout_.scroll_seconds, 0,
                      "{\\move(" + from + "," + y + "," + to + "," + y + ")" + tags + "}" + text};
    }
    const bool top = comment.motion == Motion::top;
    const auto slot = (top ? top_ : bottom_)
                          .take(comment.time, layout_.still_seconds, span, layout_.longest_wait);
    if (!slot) {
      return std::nullopt;
    }
    // Bottom lanes count upwards, and \an2 anchors the text by its bottom edge: at height 1080
    // lane 0 sits at 1080 and lane 1 at 1015. Top lanes use their upper edge with \an8. Layer 1
    // draws both over the scrolling comments.
    const int y = top ? slot->lane * lane_height_ : height_ - slot->lane * lane_height_;
    return Dialogue{slot->start, slot->start + layout_.still_seconds, 1,
                    std::string("{") + (top ? "\\an8" : "\\an2") + "\\pos(" +
                        number_text(width_ / 2.0) + "," + number_text(y) + ")" + tags + "}" + text};
  }

  // PlayRes equals the video's size, so the positions computed in pixels hold as they are.
  // WrapStyle 2 breaks lines only at \N, in keeping with the measured extents. The values in the
  // Style line must stay in the order of its Format line.
  std::string header() const {
    const std::string outline = number_text(std::max(1.0, font_ / 18.0));
    return "[Script Info]\n"
           "; Danmaku converted by Tolvane\n"
           "ScriptType: v4.00+\n"
           "PlayResX: " +
           std::to_string(width_) + "\nPlayResY: " + std::to_string(height_) +
           "\nWrapStyle: 2\nScaledBorderAndShadow: yes\n\n"
           "[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
           "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
           "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
           "Style: Danmaku," +
           layout_.font + "," + std::to_string(font_) +
           ",&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1," + outline +
           ",0,7,0,0,0,1\n\n"
           "[Events]\n"
           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  }

private:
  int lane_count() const {
    const double share = std::clamp(layout_.screen_share, 0.0, 1.0);
    // At least one lane remains even when the share is 0 or the video is tiny.
    return std::max(1, static_cast<int>(std::floor(height_ * share / lane_height_)));
  }

  // Members are initialised in this order, and the lanes are built from the sizes and the layout
  // through lane_count, so they must stay below them.
  int width_;
  int height_;
  int font_;
  int lane_height_;
  Layout layout_;
  ScrollLanes scroll_;
  StillLanes top_;
  StillLanes bottom_;
};

// The text is the last field of the Events format, so commas in it do no harm.
std::string dialogue_line(const Dialogue& d) {
  return "Dialogue: " + std::to_string(d.layer) + "," + time_text(d.start) + "," +
         time_text(d.end) + ",Danmaku,,0,0,0,," + d.text + "\n";
}

} // namespace

int font_size_for(int height) {
  // A twentieth of the height: 1080 gives 54. Heights under 150 stay at 8.
  return std::max(8, static_cast<int>(std::lround(height / 20.0)));
}

std::string escaped_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // The call moves pos past the character, so text[pos] below is already the byte that follows.
    const char32_t c = text::next_code_point(text, pos);
    switch (c) {
    case U'\r':
      break;
    case U'\n':
      out += "\\N";
      break;
    case U'{':
      out += "\\{";
      break;
    case U'}':
      out += "\\}";
      break;
    case U'\\': {
      out += '\\';
      // \n, \N, \h and the braces' escapes would be read as codes: a joiner keeps it a
      // backslash.
      const char next = pos < text.size() ? text[pos] : '\0';
      if (next == 'n' || next == 'N' || next == 'h' || next == '{' || next == '}' || next == '\\') {
        text::append_utf8(out, word_joiner);
      }
      break;
    }
    case U'\t':
      out += ' ';
      break;
    default:
      // Other control characters (a &#0; among them) would cut or break the dialogue line.
      if (c >= 0x20 && c != 0x7F) {
        text::append_utf8(out, c);
      }
    }
  }
  return out;
}

Conversion ass_from_xml(std::string_view xml, const Options& options) {
  std::vector<Comment> comments = parse_comments(xml);
  // Lanes keep only their last occupant, so comments must be offered in time order; the stable
  // sort leaves those of equal time in the file's order.
  std::stable_sort(comments.begin(), comments.end(),
                   [](const Comment& a, const Comment& b) { return a.time < b.time; });
  const KeywordFilter filter(options.blocked_words);
  Screen screen(options.video, options.layout);
  Conversion result;
  std::vector<Dialogue> dialogues;
  // Each comment takes exactly one branch, so shown and the three other counts add up to the
  // comments parsed.
  for (const Comment& comment : comments) {
    if (comment.motion == Motion::none || is_blank(comment.text)) {
      ++result.undrawable;
    } else if (filter.blocks(comment.text)) {
      ++result.blocked;
    } else if (auto dialogue = screen.place(comment)) {
      dialogues.push_back(std::move(*dialogue));
    } else {
      ++result.crowded;
    }
  }
  // A comment that waited for its lane may start after later ones.
  std::stable_sort(dialogues.begin(), dialogues.end(),
                   [](const Dialogue& a, const Dialogue& b) { return a.start < b.start; });
  result.ass = screen.header();
  for (const Dialogue& d : dialogues) {
    result.ass += dialogue_line(d);
  }
  result.shown = dialogues.size();
  return result;
}

} // namespace tolvane::danmaku
