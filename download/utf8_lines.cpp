#include "download/utf8_lines.h"

#include "text/unicode.h"

namespace tolvane::download {

namespace {

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

bool is_plain_ascii(char c) {
  return static_cast<unsigned char>(c) < 0x80 && c != '\r' && c != '\n';
}

} // namespace

// Well-formed sequences as Unicode lists them: the bounds of the second byte depend on the
// lead byte (no overlong forms, no surrogates, nothing above U+10FFFF); later bytes are 80..BF.
// A byte that does not fit drops the sequence begun so far and is then looked at afresh.
void Utf8Decoder::decode(std::string_view bytes, std::string& out) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (pending_ == 0) {
      // A run of ASCII other than line ends (most of yt-dlp's output) goes over whole.
      const std::size_t run = i;
      while (i < bytes.size() && is_plain_ascii(bytes[i])) {
        ++i;
      }
      if (i != run) {
        out.append(bytes.substr(run, i - run));
        after_cr_ = false;
        if (i == bytes.size()) {
          break;
        }
      }
    }
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (pending_ > 0) {
      if (b >= low_ && b <= high_) {
        code_point_ = (code_point_ << 6) | (b & 0x3F);
        low_ = 0x80;
        high_ = 0xBF;
        if (--pending_ == 0) {
          emit(code_point_, out);
        }
        continue;
      }
      pending_ = 0;
    }
    low_ = 0x80;
    high_ = 0xBF;
    if (b < 0x80) {
      emit(b, out);
    } else if (b >= 0xC2 && b <= 0xDF) {
      pending_ = 1, code_point_ = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      pending_ = 2, code_point_ = b & 0x0F;
      if (b == 0xE0) {
        low_ = 0xA0;
      } else if (b == 0xED) {
        high_ = 0x9F;
      }
    } else if (b >= 0xF0 && b <= 0xF4) {
      pending_ = 3, code_point_ = b & 0x07;
      if (b == 0xF0) {
        low_ = 0x90;
      } else if (b == 0xF4) {
        high_ = 0x8F;
      }
    }
    // Anything else (a stray continuation byte, C0, C1, F5..FF) is dropped.
  }
}

void Utf8Decoder::finish() {
  pending_ = 0;
  low_ = 0x80;
  high_ = 0xBF;
  after_cr_ = false;
}

void Utf8Decoder::emit(char32_t c, std::string& out) {
  if (c == U'\r') {
    out.push_back('\n');
    after_cr_ = true;
    return;
  }
  if (c == U'\n') {
    if (!after_cr_) {
      out.push_back('\n');
    }
    after_cr_ = false;
    return;
  }
  after_cr_ = false;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else {
    text::append_utf8(out, c);
  }
}

void Utf8Lines::feed(std::string_view bytes, const LineSink& sink) {
  decoded_.clear();
  decoder_.decode(bytes, decoded_);
  std::string_view rest = decoded_;
  for (auto lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
    const std::string_view piece = rest.substr(0, lf);
    if (line_.empty() && !line_full_) {
      sink(head_bytes(piece, max_line_bytes_));
    } else {
      append_capped(piece);
      sink(line_);
      line_.clear();
    }
    line_full_ = false;
    rest.remove_prefix(lf + 1);
  }
  append_capped(rest);
}

void Utf8Lines::finish(const LineSink& sink) {
  decoder_.finish();
  if (!line_.empty()) {
    sink(line_);
    line_.clear();
  }
  line_full_ = false;
}

// Once a piece did not fit whole, later pieces of the same line must not fill the room it left:
// a short character after a long one would otherwise make the line depend on where the chunks
// were cut.
void Utf8Lines::append_capped(std::string_view piece) {
  if (line_full_) {
    return;
  }
  const std::string_view head = head_bytes(piece, max_line_bytes_ - line_.size());
  line_.append(head);
  line_full_ = head.size() < piece.size();
}

std::string decode_text(std::string_view bytes) {
  Utf8Decoder decoder;
  std::string out;
  out.reserve(bytes.size());
  decoder.decode(bytes, out);
  decoder.finish();
  return out;
}

std::string_view head_bytes(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) {
    return utf8;
  }
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(utf8[end])) {
    --end;
  }
  return utf8.substr(0, end);
}

std::string_view tail_bytes(std::string_view utf8, std::size_t max_bytes) {
  if (utf8.size() <= max_bytes) {
    return utf8;
  }
  std::size_t begin = utf8.size() - max_bytes;
  while (begin < utf8.size() && is_continuation(utf8[begin])) {
    ++begin;
  }
  return utf8.substr(begin);
}

} // namespace tolvane::download
