#include "download/ytdlp/probe_answer.h"

#include <algorithm>
#include <charconv>
#include <cstddef>

#include <nlohmann/json.hpp>

#include "download/commands.h"
#include "download/report_texts.h"
#include "download/ytdlp/markers.h"
#include "text/unicode.h"

namespace tolvane::download::ytdlp {

namespace {

// A failed probe's message is at the end of its output: this many characters of it count.
constexpr std::size_t failure_tail_chars = 500;

long long item_number(std::string_view field) {
  long long n = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), n);
  return ec == std::errc() && end == field.data() + field.size() && n > 0 ? n : 0;
}

// The title as yt-dlp writes it for %(title)j: a JSON string, or NA without quotes when it has
// none (a collection's items listed flat often have none); anything else is taken as written.
std::string title_text(std::string_view field) {
  if (field == "NA") {
    return "";
  }
  if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
    const auto parsed = nlohmann::json::parse(field, nullptr, false);
    if (parsed.is_string()) {
      return parsed.get<std::string>();
    }
  }
  return std::string(field);
}

ProbeFields parse_line(std::string_view line) {
  std::vector<std::string_view> fields;
  std::string_view rest = line;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
      break;
    }
    fields.push_back(rest.substr(0, bar));
    rest.remove_prefix(bar + 1);
  }
  if (fields.size() < 3) {
    return {std::string(text::trim(line)), "?", "?", 0};
  }
  return {title_text(rest), std::string(fields[1]), std::string(fields[2]), item_number(fields[0])};
}

} // namespace

std::vector<ProbeFields> parse_probe_listing(std::string_view out) {
  std::vector<ProbeFields> items;
  while (!out.empty()) {
    const auto lf = out.find('\n');
    std::string_view line = out.substr(0, lf);
    out.remove_prefix(lf == std::string_view::npos ? out.size() : lf + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!text::trim(line).empty()) {
      items.push_back(parse_line(line));
    }
  }
  return items;
}

std::optional<ProbeFields> item_line(std::string_view line) {
  if (!line.starts_with(item_line_prefix)) {
    return std::nullopt;
  }
  line.remove_prefix(item_line_prefix.size());
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  return parse_line(line);
}

std::optional<std::string> address_line(std::string_view line) {
  if (!line.starts_with(address_line_prefix)) {
    return std::nullopt;
  }
  line.remove_prefix(address_line_prefix.size());
  if (line.ends_with('\r')) {
    line.remove_suffix(1);
  }
  line = text::trim(line);
  if (line.empty() || line == "NA") {
    return std::nullopt;
  }
  return std::string(line);
}

bool skipped_entry(std::string_view line) {
  if (!marker_at(line, 0, download_tag)) {
    return false;
  }
  // The title stands between the tag and the phrase; the phrase is ASCII, matched by the case rule.
  for (std::size_t at = line.find(' '); at != std::string_view::npos; at = line.find(' ', at + 1)) {
    if (phrase_at(line, at + 1, {not_pass_filter_phrase})) {
      return true;
    }
  }
  return false;
}

ProbeFields parse_probe_output(std::string_view out) {
  const std::vector<ProbeFields> items = parse_probe_listing(out);
  if (items.empty()) {
    return {"未知", "?", "?", 0};
  }
  return items.front();
}

bool lists_several(const std::vector<ProbeFields>& items) {
  return items.size() > 1 &&
         std::all_of(items.begin(), items.end(), [](const ProbeFields& f) { return f.index > 0; });
}

std::string probe_failure_detail(const CapturedRun& probe) {
  const std::string& source = probe.err_tail.empty() ? probe.out_tail : probe.err_tail;
  std::string text(text::last_chars(source, failure_tail_chars));
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

} // namespace tolvane::download::ytdlp
