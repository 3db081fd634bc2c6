// Which video a download is: the av and BV numberings of one video, the kinds of the site's
// addresses and their keys, whether an address may be a list, and the identity the duplicate
// guard compares.
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "download/address_kinds.h"
#include "download/bv_av.h"
#include "download/identity.h"
#include "download/resolve.h"

namespace tolvane::download {
namespace {

// Pairs the site publishes (its own pages; yt-dlp's bilibili.py tests name the middle two), the
// last from the numbering past 2^30 that came in 2023.
struct BvAvCase {
  // The last pair needs 47 bits (111298867365120 lies between 2^46 and 2^47), so a 32-bit type
  // here would cut it off and the pair would no longer match.
  std::uint64_t av;
  const char* bv;
};
// Each entry is read in both directions, so bv must be the exact spelling av_to_bv gives, prefix
// case included. 170001 and BV17x411w7KC come back in the tables below, where addresses with
// either spelling are expected to give one key.
const BvAvCase bv_av_pairs[] = {
    {2, "BV1xx411c7mD"},
    {170001, "BV17x411w7KC"},
    {1074402, "BV11x411K7CN"},
    {8903802, "BV13x41117TL"},
    {111298867365120ULL, "BV1L9Uoa9EUx"},
};

TEST(BvAvTest, TheSitesPairsConvertBothWays) {
  for (const auto& [av, bv] : bv_av_pairs) {
    // Both functions return an optional. Comparing it straight with the plain value makes an empty
    // result a failed expectation, where dereferencing it first would be undefined behaviour.
    EXPECT_EQ(av_to_bv(av), bv) << av;
    EXPECT_EQ(bv_to_av(bv), av) << bv;
  }
}

// An id refused here can still be the key of a video page: for BV1zzzzzzzzz the table of kinds
// below expects K::video with the BV text itself as the key, since there is no av number to put in
// its place.
TEST(BvAvTest, TextThatIsNoBvIdOfAVideoHasNoAvNumber) {
  const char* not_ids[] = {
      "BV17x411w7K",   // eleven characters
      "BV17x411w7KCC", // thirteen
      "bv17x411w7KC",  // lower-case prefix
      "BV27x411w7KC",  // every id of the numbering starts BV1
      "BV17x411w7K0",  // 0 is not in the alphabet
      "BV17x411w7Kl",  // nor is l
      "BV1zzzzzzzzz",  // of the alphabet, but past the numbering: no av number gives it
      "",
  };
  for (const char* text : not_ids) {
    EXPECT_EQ(bv_to_av(text), std::nullopt) << text;
  }
  // bv_max_av is an exclusive bound: the number itself has no BV id, and the one just below it
  // still has. Testing both sides catches a comparison that is off by one either way.
  EXPECT_EQ(av_to_bv(bv_max_av), std::nullopt);
  EXPECT_TRUE(av_to_bv(bv_max_av - 1).has_value());
}

struct KindCase {
  // Becomes the last part of the test's name, so it has to be unique within the table and made of
  // letters, digits and underscores; GoogleTest refuses other names when it registers the tests.
  const char* name;
  std::string address;
  AddressKind kind;
  std::string key;
  // True when the address might stand for several items. A video page without a part counts, since
  // it may have several parts; the same page with ?p=3 names one and gives false, as single
  // episodes and songs do.
  bool list;
};

void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

class Kinds : public testing::TestWithParam<KindCase> {};

TEST_P(Kinds, EachAddressHasItsKindKeyAndListing) {
  const SiteAddress site = site_address(GetParam().address);
  EXPECT_EQ(site.kind, GetParam().kind);
  EXPECT_EQ(site.key, GetParam().key);
  EXPECT_EQ(can_be_list(GetParam().address), GetParam().list);
}

using K = AddressKind;
// The prefixes in the keys keep numbers of different kinds apart: ep229832 of a course becomes
// cheese-ep229832, so it cannot meet an episode of that number, and one space gives space313580179
// for its videos and space313580179au for its sound. A favourites address is keyed by its fid and
// not by the space's number, so fid=1103407912 under space 84912 gives fav1103407912. A plain
// lists/3662502 without a type is taken as a collection, season3662502.
const KindCase kind_cases[] = {
    {"bv_page", "https://www.bilibili.com/video/BV17x411w7KC", K::video, "av170001", true},
    {"bv_page_query", "https://www.bilibili.com/video/BV17x411w7KC/?spm_id_from=333.1007", K::video,
     "av170001", true},
    {"bv_part", "https://www.bilibili.com/video/BV17x411w7KC?p=3", K::video, "av170001", false},
    {"av_page", "http://bilibili.com/video/av170001/", K::video, "av170001", true},
    {"av_upper_mobile", "https://m.bilibili.com/video/AV0170001", K::video, "av170001", true},
    {"bv_not_converting", "https://www.bilibili.com/video/bv1zzzzzzzzz", K::video, "BV1zzzzzzzzz",
     true},
    {"festival", "https://www.bilibili.com/festival/gala?bvid=BV17x411w7KC&", K::video, "av170001",
     true},
    {"episode", "https://www.bilibili.com/bangumi/play/ep123456?from=search", K::episode,
     "ep123456", false},
    {"season", "https://www.bilibili.com/bangumi/play/ss12345", K::season, "ss12345", true},
    {"media", "https://www.bilibili.com/bangumi/media/md28229233/", K::media, "md28229233", true},
    {"course_episode", "https://www.bilibili.com/cheese/play/ep229832", K::course_episode,
     "cheese-ep229832", false},
    {"course_season", "https://www.bilibili.com/cheese/play/ss5918", K::course_season,
     "cheese-ss5918", true},
    {"song", "https://www.bilibili.com/audio/au1003142", K::audio, "au1003142", false},
    {"album", "https://www.bilibili.com/audio/am10624", K::audio_album, "am10624", true},
    {"watch_later", "https://www.bilibili.com/watchlater/#/list", K::watch_later, "watchlater",
     true},
    {"watch_later_list", "https://www.bilibili.com/list/watchlater?bvid=BV17x411w7KC",
     K::watch_later, "watchlater", true},
    {"medialist_favourites", "https://www.bilibili.com/medialist/detail/ml1103407912",
     K::favourites, "fav1103407912", true},
    {"play_list", "https://www.bilibili.com/list/1958703906?sid=547718", K::play_list,
     "list1958703906", true},
    {"space", "https://space.bilibili.com/3494380876859618", K::space_videos,
     "space3494380876859618", true},
    {"space_videos", "https://space.bilibili.com/313580179/video?tid=0", K::space_videos,
     "space313580179", true},
    {"space_upload_videos", "https://space.bilibili.com/313580179/upload/video", K::space_videos,
     "space313580179", true},
    {"space_audio", "https://space.bilibili.com/313580179/audio", K::space_audio,
     "space313580179au", true},
    {"favlist", "https://space.bilibili.com/84912/favlist?fid=1103407912&ftype=create",
     K::favourites, "fav1103407912", true},
    {"seriesdetail", "https://space.bilibili.com/1958703906/channel/seriesdetail?sid=547718",
     K::series, "series547718", true},
    {"lists_series", "https://space.bilibili.com/1958703906/lists/547718?type=series", K::series,
     "series547718", true},
    {"collectiondetail", "https://space.bilibili.com/2142762/channel/collectiondetail?sid=57445",
     K::collection, "season57445", true},
    {"lists_season", "https://space.bilibili.com/2142762/lists/3662502?type=season", K::collection,
     "season3662502", true},
    {"lists_plain", "https://space.bilibili.com/2142762/lists/3662502", K::collection,
     "season3662502", true},
    {"short_link", "https://b23.tv/AbC12x", K::short_link, "b23/AbC12x", true},
    {"short_link_host_case", "HTTPS://B23.TV/AbC12x?share_source=copy", K::short_link, "b23/AbC12x",
     true},
    // What the table does not know is its own address, a list or not as yt-dlp finds it.
    {"favlist_without_fid", "https://space.bilibili.com/84912/favlist", K::other,
     "https://space.bilibili.com/84912/favlist", true},
    {"video_without_id", "https://www.bilibili.com/video/", K::other,
     "https://www.bilibili.com/video/", true},
    {"episode_with_letters", "https://www.bilibili.com/bangumi/play/ep12a", K::other,
     "https://www.bilibili.com/bangumi/play/ep12a", true},
    {"other_host", "HTTP://127.0.0.1:8000/clip.mpd#t=3", K::other, "http://127.0.0.1:8000/clip.mpd",
     true},
    {"not_an_address", "BV17x411w7KC", K::other, "BV17x411w7KC", true},
};

INSTANTIATE_TEST_SUITE_P(Addresses, Kinds, testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two requests and whether the guard takes them for one video and part.
struct SameCase {
  const char* name;
  std::string a;
  // The part asked for beside the address, 0 for none. It has the same weight as a p in the
  // address: the BV page with 2 here equals the av page with ?p=2 and 0.
  long long a_part;
  std::string b;
  long long b_part;
  bool same;
};

void PrintTo(const SameCase& c, std::ostream* os) {
  *os << c.name;
}

class Identity : public testing::TestWithParam<SameCase> {};

TEST_P(Identity, TheSameVideoAndPartWhateverTheSpelling) {
  const auto& c = GetParam();
  // The identities are compared with one another, so this test does not fix their text. In the
  // favourites row fid=9 and ml9 lead to the same key and both sides ask for item 4, hence true;
  // season items 2 and 3 share the address and differ by the part alone, hence false.
  EXPECT_EQ(video_identity(c.a, c.a_part) == video_identity(c.b, c.b_part), c.same);
}

// These two strings must stay above same_cases: objects of one source file are initialised in the
// order of their definitions, and the rows build addresses from them, such as bv + "?p=1". They
// name one video, the 170001 pair of bv_av_pairs.
const std::string bv = "https://www.bilibili.com/video/BV17x411w7KC";
const std::string av = "https://www.bilibili.com/video/av170001";
const SameCase same_cases[] = {
    {"bv_and_its_page_with_query", bv, 0, bv + "/?spm_id_from=333.1007&vd_source=ab", 0, true},
    {"bv_and_its_av_number", bv, 0, av, 0, true},
    {"av_case_and_zeros", av, 0, "https://bilibili.com/video/AV0170001/", 0, true},
    {"mobile_and_main_site", bv, 0, "https://m.bilibili.com/video/BV17x411w7KC", 0, true},
    {"part_asked_and_part_in_address", bv, 2, av + "?p=2", 0, true},
    // The address as it is may be a listing, which is not its first item.
    {"first_part_is_not_the_whole", bv + "?p=1", 0, bv, 0, false},
    {"first_part_asked_and_in_address", bv, 1, av + "?p=1", 0, true},
    {"other_part", bv + "?p=2", 0, bv + "?p=3", 0, false},
    {"part_and_whole", bv + "?p=2", 0, bv, 0, false},
    {"other_video", bv, 0, "https://www.bilibili.com/video/BV11x411K7CN", 0, false},
    {"bv_with_query", "https://www.bilibili.com/video/BV1bbbbbbbb5", 0,
     "https://www.bilibili.com/video/BV1bbbbbbbb5/?spm_id_from=333.1007", 0, true},
    {"unconverting_bv_kept_as_written", "https://www.bilibili.com/video/BV1zzzzzzzzz", 0,
     "https://www.bilibili.com/video/BV1zzzzzzzzz/?spm_id_from=333.1007", 0, true},
    {"bv_case_counts", "https://www.bilibili.com/video/BV1zzzzzzzzz", 0,
     "https://www.bilibili.com/video/BV1ZZZZZZZZZ", 0, false},
    {"episode_with_query", "https://www.bilibili.com/bangumi/play/ep1", 0,
     "https://www.bilibili.com/bangumi/play/ep1?from_spmid=666.25", 0, true},
    {"episode_and_season", "https://www.bilibili.com/bangumi/play/ep1", 0,
     "https://www.bilibili.com/bangumi/play/ss1", 0, false},
    {"season_items", "https://www.bilibili.com/bangumi/play/ss1", 2,
     "https://www.bilibili.com/bangumi/play/ss1", 3, false},
    {"season_first_item_is_not_the_season", "https://www.bilibili.com/bangumi/play/ss1", 1,
     "https://www.bilibili.com/bangumi/play/ss1", 0, false},
    {"favlist_two_spellings", "https://space.bilibili.com/1/favlist?fid=9", 4,
     "https://www.bilibili.com/medialist/detail/ml9", 4, true},
    {"series_two_spellings", "https://space.bilibili.com/5/channel/seriesdetail?sid=7", 0,
     "https://space.bilibili.com/5/lists/7?type=series", 0, true},
    {"series_is_not_the_collection", "https://space.bilibili.com/5/lists/7?type=series", 0,
     "https://space.bilibili.com/5/lists/7?type=season", 0, false},
    {"short_link_with_share_query", "https://b23.tv/AbC12x", 0,
     "https://b23.tv/AbC12x?share_medium=android", 0, true},
    {"short_link_case_counts", "https://b23.tv/AbC12x", 0, "https://b23.tv/abc12x", 0, false},
    {"other_host_case_and_fragment", "http://127.0.0.1:8000/a.mpd", 0,
     "HTTP://127.0.0.1:8000/a.mpd#x", 0, true},
    {"other_host_query_counts", "http://127.0.0.1:8000/a.mpd?v=1", 0,
     "http://127.0.0.1:8000/a.mpd?v=2", 0, false},
    {"other_host_path_case_counts", "http://127.0.0.1:8000/a.mpd", 0, "http://127.0.0.1:8000/A.mpd",
     0, false},
};

INSTANTIATE_TEST_SUITE_P(Requests, Identity, testing::ValuesIn(same_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane::download
