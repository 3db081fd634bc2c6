#include "download/ytdlp/probe_answer.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "download/report_texts.h"
#include "text/unicode.h"

namespace tolvane::download::ytdlp {

namespace {

// A failed probe's message is at the end of its output: this many characters of it count.
constexpr std::size_t failure_tail_chars = 500;

} // namespace

ProbeFields parse_probe_output(std::string_view out) {
  const std::string_view trimmed = text::trim(out);
  if (trimmed.empty()) {
    return {"未知", "?", "?"};
  }
  std::vector<std::string_view> fields;
  std::string_view rest = trimmed;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto bar = rest.find('|');
    fields.push_back(rest.substr(0, bar));
    if (bar == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(bar + 1);
  }
  const auto field = [&](std::size_t i) {
    return i < fields.size() ? std::string(fields[i]) : std::string("?");
  };
  return {field(0), field(1), field(2)};
}

std::string probe_failure_detail(const CapturedRun& probe) {
  const std::string& source = probe.err_tail.empty() ? probe.out_tail : probe.err_tail;
  std::string text(text::last_chars(source, failure_tail_chars));
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

} // namespace tolvane::download::ytdlp
