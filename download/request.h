// A download request checked and admitted: the folder settled, the input resolved, the folder
// made, the registry asked. What runs the admitted download, and what the page hears of it, is
// the caller's (bridge/api_download.cpp).
#pragma once

#include <optional>
#include <string>

#include "config/settings.h"
#include "download/records.h"
#include "download/registry.h"

namespace tolvane::download {

struct RequestOutcome {
  StartResult answer; // what the page is told
  // The registry's word on an accepted request (started or queued); nothing when refused.
  std::optional<Registry::Admission> admission;
};

// A refused request leaves nothing behind: the folder is made only once both the folder and the
// input are known to be good. part is 0 for a whole address, else the item's number (from 1).
RequestOutcome admit_request(Registry& registry, const Settings& settings, const std::string& url,
                             bool audio, const std::string& outdir, long long part);

// The refusal of a download that is the same as one running or waiting (same video, mode and
// folder), naming the address it was asked for.
std::string duplicate_refusal(const std::string& url);

// A part number the page may ask for (from 1), or the refusal when it is not one.
std::optional<StartResult> part_refusal(long long part);

// What the page is told of a cancel the registry answered.
StartResult cancel_answer(Registry::CancelResult result, long long id);

} // namespace tolvane::download
