/*
 * Identifies a download by its address's key and part; a part above 0 overrides the address's own.
 */
#include "download/identity.h"

#include <utility>

#include "download/address_kinds.h"

namespace tolvane::download {

VideoIdentity video_identity(std::string_view address, long long part) {
  SiteAddress site = site_address(address);
  return {std::move(site.key), part > 0 ? part : site.part};
}

} // namespace tolvane::download
