// What _resolve accepts as a video and the address it builds.
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "download/resolve.h"

namespace tolvane {
namespace {

// Not the built-in host, so that a resolver ignoring its argument fails.
constexpr const char* host = "bili.example.test";

// One input with the result expected of it. The rows below fill the fields by position, so a field
// moved or inserted here means changing each row.
struct ResolveCase {
  // Becomes the last part of the test's name, where googletest takes ASCII letters, digits and
  // underscores and refuses the same name twice.
  const char* name;
  std::string input;
  // An empty optional means the input is refused. That is not the same as an empty string, which
  // would count as an address here.
  std::optional<std::string> address;
};

// googletest finds this function through the namespace of its argument, so it has to stay beside
// ResolveCase. Without it a failed row would be shown as the raw bytes of the struct, pointers
// included.
void PrintTo(const ResolveCase& c, std::ostream* os) {
  *os << c.name;
}

// Expected address of a BV id or av number, with the id copied as given: page("AV170001") ends in
// /video/AV170001, capitals kept. The episode, season, media and song rows write their addresses
// out instead, because those ids have other paths and come back with a lower-case prefix.
std::optional<std::string> page(const std::string& id) {
  // One operand has to be a std::string, since a literal and a const char* cannot be added.
  return "https://" + std::string(host) + "/video/" + id;
}

// Holds no state; it only ties the row type to the suite's name.
class Resolve : public testing::TestWithParam<ResolveCase> {};

// Each row runs as a test of its own, so one refused or wrongly built address does not hide the
// results of the rows after it.
TEST_P(Resolve, GivesTheAddressOrNothing) {
  // Compares two optionals: equal when both are empty or both hold the same bytes. An address
  // where none is expected fails, and so does a changed letter case in an address that should pass
  // through untouched.
  EXPECT_EQ(download::_resolve(GetParam().input, host), GetParam().address);
}

// The order of cleaning decides several rows. In '"BV1ab2cd3ef4"' the double quotes are not at the
// ends when their turn comes, so only the single ones go and the rest is no id. Digits differ by
// kind of id: av１２３ keeps its full-width digits in the address, while ep１２３ becomes ep123.
const ResolveCase cases[] = {
    // Cleaning: white space, then double quotes, then single quotes, and no white space again.
    {"bv_with_spaces_around", "  BV1ab2cd3ef4 \t\n", page("BV1ab2cd3ef4")},
    {"bv_in_double_quotes", "\"BV1ab2cd3ef4\"", page("BV1ab2cd3ef4")},
    {"bv_in_single_quotes", "'BV1ab2cd3ef4'", page("BV1ab2cd3ef4")},
    {"bv_in_several_quotes", " \"\"BV1ab2cd3ef4\"\" ", page("BV1ab2cd3ef4")},
    {"single_quotes_inside_double", "\"'BV1ab2cd3ef4'\"", page("BV1ab2cd3ef4")},
    {"double_quotes_inside_single_stay", "'\"BV1ab2cd3ef4\"'", std::nullopt},
    {"spaces_inside_quotes_stay", "\" BV1ab2cd3ef4 \"", std::nullopt},
    {"line_break_inside_quotes_stays", "\"BV1ab2cd3ef4\n\"", std::nullopt},
    {"ideographic_space_around", "\u3000BV1ab2cd3ef4\u3000", page("BV1ab2cd3ef4")},
    {"other_white_space_around", "\u00a0\u2028\x1c\u205fBV1ab2cd3ef4\u0085\u202f",
     page("BV1ab2cd3ef4")},
    {"zero_width_space_is_not_white", "\u200bBV1ab2cd3ef4", std::nullopt},
    {"byte_order_mark_is_not_white", "BV1ab2cd3ef4\ufeff", std::nullopt},
    {"mongolian_vowel_separator_is_not_white", "\u180eBV1ab2cd3ef4", std::nullopt},
    // BV ids.
    {"bv_lower_case_prefix", "bv1ab2cd3ef4", std::nullopt},
    {"bv_mixed_case_prefix", "Bv1ab2cd3ef4", std::nullopt},
    {"bv_nine_chars", "BV1ab2cd3ef", std::nullopt},
    {"bv_eleven_chars", "BV1ab2cd3ef45", std::nullopt},
    {"bv_non_ascii_letter", "BV1ab2cd3efé", std::nullopt},
    {"bv_full_width_digit", "BV1ab2cd3ef４", std::nullopt},
    {"bv_punctuation", "BV1ab2cd3ef_", std::nullopt},
    {"bv_space_inside", "BV1ab2 cd3ef4", std::nullopt},
    // av numbers.
    {"av_lower", "av170001", page("av170001")},
    {"av_upper", "AV170001", page("AV170001")},
    {"av_mixed_Av", "Av170001", std::nullopt},
    {"av_mixed_aV", "aV170001", std::nullopt},
    {"av_without_digits", "av", std::nullopt},
    {"av_with_letter", "av12a", std::nullopt},
    {"av_full_width_digits_copied", "av１２３", page("av１２３")},
    {"av_arabic_indic_digits", "AV٣٤", page("AV٣٤")},
    {"av_superscript_is_not_a_digit", "av²", std::nullopt},
    {"av_circled_is_not_a_digit", "av①", std::nullopt},
    {"av_chinese_numerals_are_not_digits", "av一二三", std::nullopt},
    {"av_roman_numeral_is_not_a_digit", "avⅫ", std::nullopt},
    // Addresses.
    {"https_unchanged", "https://www.bilibili.com/video/BV1ab2cd3ef4?p=2",
     "https://www.bilibili.com/video/BV1ab2cd3ef4?p=2"},
    {"https_capitals_unchanged", "HTTPS://Example.ORG/Watch", "HTTPS://Example.ORG/Watch"},
    {"http_mixed_case_any_host", " \"hTtP://127.0.0.1:8000/clip.mpd\" ",
     "hTtP://127.0.0.1:8000/clip.mpd"},
    {"bare_scheme", "http://", "http://"},
    {"scheme_without_slashes", "https:/www.bilibili.com", std::nullopt},
    {"other_scheme", "ftp://example.org/a", std::nullopt},
    {"address_without_scheme", "www.bilibili.com/video/BV1ab2cd3ef4", std::nullopt},
    // The site's other ids: episode, season, media, song; lower or upper case, not mixed; the
    // digits written as ASCII digits.
    {"episode", "ep123456", "https://" + std::string(host) + "/bangumi/play/ep123456"},
    {"episode_upper", " EP123456\u3000", "https://" + std::string(host) + "/bangumi/play/ep123456"},
    {"season", "'ss12345'", "https://" + std::string(host) + "/bangumi/play/ss12345"},
    {"season_upper", "SS12345", "https://" + std::string(host) + "/bangumi/play/ss12345"},
    {"media", "md28229233", "https://" + std::string(host) + "/bangumi/media/md28229233"},
    {"media_upper", "MD28229233", "https://" + std::string(host) + "/bangumi/media/md28229233"},
    {"song", "au1003142", "https://" + std::string(host) + "/audio/au1003142"},
    {"song_upper", "\"AU1003142\"", "https://" + std::string(host) + "/audio/au1003142"},
    {"episode_full_width_digits", "ep１２３",
     "https://" + std::string(host) + "/bangumi/play/ep123"},
    {"episode_mixed_case", "Ep123", std::nullopt},
    {"season_mixed_case", "sS123", std::nullopt},
    {"episode_without_digits", "ep", std::nullopt},
    {"season_with_letter", "ss12a", std::nullopt},
    {"media_with_space", "md 123", std::nullopt},
    {"song_superscript", "au²", std::nullopt},
    {"album_is_no_id", "am10624", std::nullopt},
    {"favourites_is_no_id", "ml1103407912", std::nullopt},
    {"episode_sign", "ep-1", std::nullopt},
    {"space_without_scheme", "space.bilibili.com/313580179", std::nullopt},
    {"short_link_without_scheme", "b23.tv/AbC12x", std::nullopt},
    {"season_address_unchanged", "https://www.bilibili.com/bangumi/play/ss12345?spm=x",
     "https://www.bilibili.com/bangumi/play/ss12345?spm=x"},
    {"short_link_unchanged", "https://b23.tv/AbC12x", "https://b23.tv/AbC12x"},
    // Nothing.
    {"empty", "", std::nullopt},
    {"only_white_space", " \u3000\t ", std::nullopt},
    {"only_quotes", "\"\"''", std::nullopt},
};

// The lambda replaces googletest's running numbers with the row names, giving
// Inputs/Resolve.GivesTheAddressOrNothing/empty, so a row can be picked by a filter and keeps its
// name when others are added above it.
INSTANTIATE_TEST_SUITE_P(Inputs, Resolve, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tolvane
