// Decoding of a child's output bytes into text lines: undecodable bytes are dropped and every
// line break (CR LF, CR, LF) becomes LF. The bytes may arrive in chunks of any size, split
// anywhere, even inside a character or between CR and LF.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane::download {

class Utf8Decoder {
public:
  // Appends the text decoded from the next bytes to out. Bytes of a character left unfinished
  // at the end of the chunk are held back until the next call.
  void decode(std::string_view bytes, std::string& out);
  // End of the input: a character still unfinished is dropped.
  void finish();

private:
  void emit(char32_t c, std::string& out);

  char32_t code_point_ = 0;
  int pending_ = 0; // continuation bytes still expected
  unsigned char low_ = 0x80;
  unsigned char high_ = 0xBF;
  bool after_cr_ = false; // an LF right after a CR belongs to the same line break
};

using LineSink = std::function<void(std::string_view line)>;

// Hands out complete lines (without their LF) as soon as they are complete.
class Utf8Lines {
public:
  // A line longer than max_line_bytes keeps only its first max_line_bytes (cut between
  // characters); the rest up to the next line break is dropped, so that output without line
  // breaks cannot grow memory without bound.
  static constexpr std::size_t default_max_line_bytes = std::size_t{4} << 20;
  explicit Utf8Lines(std::size_t max_line_bytes = default_max_line_bytes)
      : max_line_bytes_(max_line_bytes) {}

  void feed(std::string_view bytes, const LineSink& sink);
  // End of the input: the last line, when it was not terminated and is not empty.
  void finish(const LineSink& sink);

private:
  void append_capped(std::string_view piece);

  Utf8Decoder decoder_;
  std::string decoded_;    // scratch for one chunk
  std::string line_;       // the line still open
  bool line_full_ = false; // line_ was cut: the rest up to the next break is dropped
  std::size_t max_line_bytes_;
};

// The whole of a captured output as text, decoded as above.
std::string decode_text(std::string_view bytes);

// The longest prefix of valid UTF-8 text that holds at most max_bytes bytes (never cutting a
// character in two).
std::string_view head_bytes(std::string_view utf8, std::size_t max_bytes);
// The shortest suffix that starts a character and holds at most max_bytes bytes.
std::string_view tail_bytes(std::string_view utf8, std::size_t max_bytes);

} // namespace tolvane::download
