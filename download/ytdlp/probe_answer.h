// The probe's answer: what yt-dlp printed for probe_template (download/commands.h), one line per
// item, or the end of its error output when it failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "download/process.h"

namespace tolvane::download::ytdlp {

struct ProbeFields {
  std::string title;
  std::string duration;
  std::string resolution;
  // The item's number in an address of several; 0 for a single video.
  long long index = 0;
  bool operator==(const ProbeFields&) const = default;
};

// One item per line that is not blank: its number, duration and resolution (as yt-dlp wrote them,
// NA included) up to the first three "|", the title after them whole ("|" and all; a JSON string
// is read as one, and yt-dlp's unquoted NA is no title). A line with fewer fields is a title
// alone.
std::vector<ProbeFields> parse_probe_listing(std::string_view out);

// One item's fields from a line of the download's own output: the probe's line after
// item_line_prefix (download/commands.h), read as parse_probe_listing reads one; nothing for any
// other line.
std::optional<ProbeFields> item_line(std::string_view line);

// The address of the item's page from a line of the download's own output after
// address_line_prefix (download/commands.h); nothing for any other line, or for yt-dlp's NA.
std::optional<std::string> address_line(std::string_view line);

// A line saying that the download's listing skipped an item it had resolved (and would have
// downloaded): the list must be listed by the probe.
bool skipped_entry(std::string_view line);

// The single video's fields: the first item, or "未知" with "?" for all else when yt-dlp printed
// nothing.
ProbeFields parse_probe_output(std::string_view out);

// The address holds several items to choose from: more than one line, each with its number.
bool lists_several(const std::vector<ProbeFields>& items);

// What a failed probe said: the end of its error text (standard error, or standard output when
// that is empty), line breaks as spaces. The worker shortens it for the page.
std::string probe_failure_detail(const CapturedRun& probe);

} // namespace tolvane::download::ytdlp
