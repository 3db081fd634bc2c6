// Which video (and which part of it) a download is, whatever spelling of its address the user
// pasted: the duplicate guard compares these, never the raw text.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::download {

struct VideoIdentity {
  std::string key; // the address's key (download/address_kinds.h)
  long long part;  // the item taken, from 1; 0 for the address as it is
  bool operator==(const VideoIdentity&) const = default;
};

// address is a resolved one (_resolve); part is the item asked for (0 for none), which stands
// in for a part named in the address (?p=N). The address as it is stays apart from its first
// item: for a video of several parts it is their listing.
VideoIdentity video_identity(std::string_view address, long long part);

} // namespace tolvane::download
