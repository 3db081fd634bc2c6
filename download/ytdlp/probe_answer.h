// The probe's answer: what yt-dlp printed for probe_template (download/commands.h), or the end of
// its error output when it failed.
#pragma once

#include <string>
#include <string_view>

#include "download/process.h"

namespace tolvane::download::ytdlp {

struct ProbeFields {
  std::string title;
  std::string duration;
  std::string resolution;
  bool operator==(const ProbeFields&) const = default;
};

// The probe's standard output trimmed and split at every "|", across line breaks too.
ProbeFields parse_probe_output(std::string_view out);

// What a failed probe said: the end of its error text (standard error, or standard output when
// that is empty), line breaks as spaces. The worker shortens it for the page.
std::string probe_failure_detail(const CapturedRun& probe);

} // namespace tolvane::download::ytdlp
