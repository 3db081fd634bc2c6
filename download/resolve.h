// Turns what the user pasted (a page address, a BV id, an av number, or one of the site's other
// ids: ep / ss / md / au and a number) into the address handed to yt-dlp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane::download {

// The address, or nothing when the input is not recognised. Pure: the input and the site's host
// name are all it reads.
//
//   pasted            address (https://SITE_HOST…)     yt-dlp's extractor
//   BV + 10 chars     /video/BV…                       BiliBili
//   av / AV + digits  /video/av… (prefix as typed)     BiliBili
//   ep / EP + digits  /bangumi/play/ep<n>              BiliBiliBangumi (one episode)
//   ss / SS + digits  /bangumi/play/ss<n>              BiliBiliBangumiSeason (its episodes)
//   md / MD + digits  /bangumi/media/md<n>             BiliBiliBangumiMedia (its episodes)
//   au / AU + digits  /audio/au<n>                     BilibiliAudio (one song)
//   http(s)://…       unchanged, on any host           whichever takes it (address_kinds.h)
//
// The new ids copy their digits as ASCII ones (full-width digits typed with an IME included): the
// site's pages know no others. The BV and av rules are as they always were.
std::optional<std::string> _resolve(std::string_view text, std::string_view site_host);

// Whether yt-dlp may find several items at a resolved address, so that it is listed for the part
// picker rather than downloaded: a season, a space, a favourites list, a video without ?p=…, and
// any address whose kind is known only once yt-dlp has read it (short links, other hosts). One
// episode, one song, or a video's part is one item.
bool can_be_list(std::string_view address);

} // namespace tolvane::download
