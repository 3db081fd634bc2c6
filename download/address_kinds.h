// What kind of thing an address of the site names, and its key: the table of the forms yt-dlp's
// Bilibili extractors take (yt_dlp/extractor/bilibili.py, 2025.04.30), read from the address
// alone. Pure: no network, no yt-dlp.
//
//   address (after https://; www. and m. alike)        kind            key            a list?
//   bilibili.com/video/BV… | av…  (?p=N)               video           av<number>     without p
//   bilibili.com/festival/…?bvid=BV…                   video           av<number>     without p
//   bilibili.com/bangumi/play/ep<n>                    episode         ep<n>          no
//   bilibili.com/bangumi/play/ss<n>                    season          ss<n>          yes
//   bilibili.com/bangumi/media/md<n>                   media           md<n>          yes
//   bilibili.com/cheese/play/ep<n> | ss<n>             course ep / ss  cheese-ep<n>…  ss: yes
//   bilibili.com/audio/au<n>                           audio           au<n>          no
//   bilibili.com/audio/am<n>                           audio album     am<n>          yes
//   bilibili.com/watchlater… | /list/watchlater…       watch later     watchlater     yes
//   bilibili.com/medialist/detail/ml<n>                favourites      fav<n>         yes
//   bilibili.com/list/<id> | /medialist/play/<id>      play list       list<id>       yes
//   space.bilibili.com/<mid> (/video, /upload/video)   space videos    space<mid>     yes
//   space.bilibili.com/<mid>/audio (/upload/audio)     space audio     space<mid>au   yes
//   space.bilibili.com/<mid>/favlist?fid=<n>           favourites      fav<n>         yes
//   space.bilibili.com/<mid>/channel/seriesdetail?sid=<n>
//   space.bilibili.com/<mid>/lists/<n>?type=series     series          series<n>      yes
//   space.bilibili.com/<mid>/channel/collectiondetail?sid=<n>
//   space.bilibili.com/<mid>/lists/<n> (type=season)   collection      season<n>      yes
//   b23.tv/<code>                                      short link      b23/<code>     maybe
//   anything else                                      other           the address    maybe
//
// The BV id of a video is keyed by its av number when the two convert into each other
// (download/bv_av.h), so that both spellings of one video are one key.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::download {

enum class AddressKind {
  video,
  episode,
  season,
  media,
  course_episode,
  course_season,
  audio,
  audio_album,
  watch_later,
  favourites,
  play_list,
  space_videos,
  space_audio,
  series,
  collection,
  short_link,
  other
};

struct SiteAddress {
  AddressKind kind = AddressKind::other;
  // The thing's key, the same for every spelling of its address: see the table above.
  std::string key;
  // A video's part named in the address (?p=N), from 1; 0 when none.
  long long part = 0;
};

SiteAddress site_address(std::string_view address);

// Whether the kind may stand for several items (a listing for the part picker). Short links and
// other addresses may: what they name is known only once yt-dlp has read them.
bool kind_can_be_list(AddressKind kind);

} // namespace tolvane::download
