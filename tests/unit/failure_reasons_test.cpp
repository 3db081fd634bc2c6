// What a failure shows: yt-dlp's message lines as users meet them, each mapped to its reason, and
// the shortening of a raw line that never cuts a word unannounced.
#include "download/ytdlp/failure_reasons.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "text/shorten.h"
#include "text/unicode.h"

namespace tolvane::download::ytdlp {
namespace {

// One message line and the reason expected for it. The message may be a whole line from yt-dlp or
// the last line of a Python traceback.
struct ReasonCase {
  const char* name;
  std::string message;
  std::optional<std::string> reason; // nothing: the table does not know it
};

// Shows a failing case by its name; GoogleTest looks for this function in the namespace of
// ReasonCase.
void PrintTo(const ReasonCase& c, std::ostream* os) {
  *os << c.name;
}

// Reasons that several messages share, or that a later test needs, are held once here. They are
// compared in full, so a change of wording in the table has to be made here too.
const std::string blocked = "B 站拒绝了这次请求（HTTP 412），通常是没有登录信息或 yt-dlp 过旧";
const std::string site_changed = "B 站页面改版，当前的 yt-dlp 读不懂";
const std::string needs_login = "需要登录 B 站账号才能下载";
const std::string needs_premium = "这个视频或画质需要大会员";
const std::string gone = "视频不存在或已被删除";
const std::string region = "这个视频在当前地区不可观看";
// Stands for failed name lookups, an unreachable network and time-outs alike, since all of them
// leave the user with the same problem.
const std::string network = "网络连接失败：无法连接到 B 站";
const std::string disk_full = "磁盘空间不足，文件没有写完";
const std::string no_ffmpeg = "找不到 ffmpeg，无法合并视频或转换音频";
const std::string read_only = "保存文件夹在只读的磁盘上，文件无法写入";
const std::string no_permission = "没有写入保存文件夹的权限";

class ExplainFailureTest : public testing::TestWithParam<ReasonCase> {};

// The cases fix how messages are matched. Letter case does not count, and a traceback without
// "ERROR:" is still recognised. A warning explains a failure when it stands alone, but gives way
// to an error after it. "Unable to download webpage" does not decide anything by itself: followed
// by HTTP Error 404 it means the video is gone, by a failed name lookup it is the network, and by
// HTTP Error 403 it stays unknown.
TEST_P(ExplainFailureTest, MapsTheMessageToItsReason) {
  const auto got = explain_failure(GetParam().message);
  // An unknown message must give an empty optional and not a vague guess, because the caller then
  // shows the raw line. The streamed got->reason is evaluated only when the expectation fails,
  // which is exactly when got holds a value.
  if (!GetParam().reason) {
    EXPECT_FALSE(got.has_value()) << got->reason;
    return;
  }
  // Stops the test before got is dereferenced below.
  ASSERT_TRUE(got.has_value());
  // Converting to std::string makes this a comparison of contents, with both texts printed on a
  // mismatch.
  EXPECT_EQ(std::string(got->reason), *GetParam().reason);
  // Each known reason also has to come with advice; its wording is left open here.
  EXPECT_FALSE(got->advice.empty());
}

// The lines as yt-dlp 2023.03.04 and 2025.04.30 print them (their extractor, networking and
// post-processor messages).
INSTANTIATE_TEST_SUITE_P(
    Lines, ExplainFailureTest,
    testing::Values(
        ReasonCase{"http_412",
                   "ERROR: [BiliBili] BV1xx411c7mD: Unable to download webpage: HTTP Error 412: "
                   "Precondition Failed (caused by <HTTPError 412: Precondition Failed>)",
                   blocked},
        ReasonCase{"unable_to_extract",
                   "ERROR: [BiliBili] BV1xx411c7mD: Unable to extract play info; please report "
                   "this issue on  https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the "
                   "appropriate issue template.",
                   site_changed},
        ReasonCase{"failed_to_extract_any_case",
                   "error: [BiliBili] 170001: FAILED TO EXTRACT initial state", site_changed},
        ReasonCase{"unsupported_url",
                   "ERROR: Unsupported URL: https://www.bilibili.com/festival/2024",
                   "yt-dlp 不认识这个地址"},
        ReasonCase{"login_required",
                   "ERROR: [BiliBili] BV1xx411c7mD: This video is only available for registered "
                   "users. Use --cookies-from-browser or --cookies for the authentication.",
                   needs_login},
        ReasonCase{"premium_only",
                   "ERROR: [BiliBili] BV1xx411c7mD: This video is for premium members only",
                   needs_premium},
        ReasonCase{"premium_formats_warning",
                   "WARNING: [BiliBili] BV1xx411c7mD: Some formats are only available for premium "
                   "users, become a premium member to download them.",
                   needs_premium},
        ReasonCase{"http_404",
                   "ERROR: [BiliBili] BV1xx411c7mD: Unable to download webpage: HTTP "
                   "Error 404: Not Found",
                   gone},
        ReasonCase{"page_says_gone", "ERROR: [BiliBili] BV1xx411c7mD: 啊叻？视频不见了~", gone},
        ReasonCase{"deleted_or_geo",
                   "ERROR: [BiliBili] BV1xx411c7mD: This video may be deleted or geo-restricted. "
                   "You might want to try a VPN or a proxy server (with --proxy)",
                   "视频已被删除，或在当前地区不可观看"},
        ReasonCase{"geo_restricted",
                   "ERROR: [BiliBili] BV1xx411c7mD: This video is not available from your location "
                   "due to geo restriction",
                   region},
        ReasonCase{"name_not_resolved",
                   "ERROR: [BiliBili] BV1xx411c7mD: Unable to download webpage: <urlopen error "
                   "[Errno -2] Name or service not known> (caused by TransportError(\"<urlopen "
                   "error [Errno -2] Name or service not known>\"))",
                   network},
        ReasonCase{"dns_temporary",
                   "ERROR: [BiliBili] BV1: Unable to download webpage: <urlopen error [Errno -3] "
                   "Temporary failure in name resolution>",
                   network},
        ReasonCase{"network_unreachable",
                   "ERROR: [download] Got error: [Errno 101] Network is unreachable", network},
        ReasonCase{"timed_out",
                   "ERROR: [BiliBili] BV1: Unable to download JSON metadata: The read "
                   "operation timed out",
                   network},
        ReasonCase{"read_timed_out", "ERROR: [download] Got error: The read operation timed out",
                   network},
        ReasonCase{"no_space", "ERROR: unable to write data: [Errno 28] No space left on device",
                   disk_full},
        ReasonCase{"read_only_disk",
                   "ERROR: unable to open for writing: [Errno 30] Read-only file system: "
                   "'/media/u/光盘/视频.f30080.mp4.part'",
                   read_only},
        ReasonCase{"read_only_traceback",
                   "OSError: [Errno 30] Read-only file system: '/media/u/光盘/视频.mp4'",
                   read_only},
        ReasonCase{"no_permission",
                   "ERROR: unable to open for writing: [Errno 13] Permission denied: "
                   "'/srv/共享/视频.f30080.mp4.part'",
                   no_permission},
        ReasonCase{"permission_error_traceback",
                   "PermissionError: [Errno 13] Permission denied: '/srv/共享/视频.mp4'",
                   no_permission},
        ReasonCase{"ffmpeg_missing",
                   "ERROR: Postprocessing: ffmpeg not found. Please install or provide the path "
                   "using --ffmpeg-location",
                   no_ffmpeg},
        ReasonCase{"ffprobe_and_ffmpeg_missing",
                   "ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or "
                   "provide the path using --ffmpeg-location",
                   no_ffmpeg},
        ReasonCase{"format_not_available",
                   "ERROR: [BiliBili] BV1xx411c7mD: Requested format is not available. Use "
                   "--list-formats for a list of available formats",
                   "没有符合所选画质的格式"},
        // A warning before the error must not stand for it.
        ReasonCase{
            "warning_then_error",
            "WARNING: ffmpeg not found. The downloaded format may not be the best available. "
            "ERROR: [BiliBili] BV1: Unable to download webpage: HTTP Error 404: Not Found",
            gone},
        // A status the table does not know is no network failure for being a webpage's.
        ReasonCase{"http_403",
                   "ERROR: [BiliBili] BV1: Unable to download webpage: HTTP Error 403: Forbidden",
                   std::nullopt},
        ReasonCase{"unknown", "ERROR: something nobody has seen before", std::nullopt},
        ReasonCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// max_chars is the limit for the result as a whole, the mark included, and is counted in code
// points.
struct ShortenCase {
  const char* name;
  std::string text;
  std::size_t max_chars;
  std::string shortened;
};

void PrintTo(const ShortenCase& c, std::ostream* os) {
  *os << c.name;
}

class ShortenTest : public testing::TestWithParam<ShortenCase> {};

// Checks the exact text and, separately, the promise that the result stays within the limit. The
// length is taken with text::length and not size(), because the mark "…" is three bytes in UTF-8
// but one character.
TEST_P(ShortenTest, CutsBetweenWordsWithAMark) {
  const std::string got = text::shorten(GetParam().text, GetParam().max_chars);
  EXPECT_EQ(got, GetParam().shortened);
  EXPECT_LE(text::length(got), GetParam().max_chars);
}

// A text of exactly the limit is left alone, as with the 14 characters of "HTTP Error 412".
// Otherwise the cut goes to the last break that leaves room for the mark: with a limit of 20,
// "Unable to download" is 18 characters and the mark makes 19. The space before the mark is
// dropped, while a slash is kept. A single word longer than the limit is cut inside, 5 letters and
// the mark for a limit of 6, and Chinese text may break between any two characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShortenTest,
    testing::Values(
        ShortenCase{"fits", "HTTP Error 412", 14, "HTTP Error 412"},
        ShortenCase{"between_words", "Unable to download webpage", 20, "Unable to download…"},
        ShortenCase{"at_a_word_end", "Unable to download", 11, "Unable to…"},
        ShortenCase{"one_long_word", "abcdefghijklmnop", 6, "abcde…"},
        ShortenCase{"chinese_between_characters", "啊叻视频不见了了", 5, "啊叻视频…"},
        ShortenCase{"accented_word_counts_code_points", "ééééé ü", 4, "ééé…"},
        ShortenCase{"path_breaks_after_slash", "/srv/videos/clip", 14, "/srv/videos/…"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike explain_failure, explained_failure returns an explanation for any message, with an empty
// reason and advice when the message is unknown. failure_detail relies on that to choose between
// the reason and the raw line.
TEST(FailureDetailTest, ShowsTheReasonWhenKnownElseTheRawLineShortened) {
  const FailureExplanation known = explained_failure("ERROR: HTTP Error 412: Precondition Failed");
  EXPECT_EQ(failure_detail(known, 150), blocked);
  // The raw line is kept whole even when a reason is known, so the original message is not lost
  // behind the friendlier text.
  EXPECT_EQ(known.raw, "ERROR: HTTP Error 412: Precondition Failed");

  const FailureExplanation unknown = explained_failure("ERROR: odd thing happened here");
  EXPECT_EQ(unknown.reason, "");
  EXPECT_EQ(unknown.advice, "");
  // "ERROR: odd thing" is 16 characters and 17 with the mark. The next word would bring it to 25,
  // over the limit of 20, so the cut comes before it.
  EXPECT_EQ(failure_detail(unknown, 20), "ERROR: odd thing…");
  // Shortening affects only the text that is shown; the explanation still holds the full line.
  EXPECT_EQ(unknown.raw, "ERROR: odd thing happened here");
}

} // namespace
} // namespace tolvane::download::ytdlp
