// A failed download's partial files stay while its row stands (重试 resumes them) and go when the
// row is dismissed (移除) or the program ends; a file of the folder that is not the download's
// stays. The real page, its buttons clicked; the fake yt-dlp fails after writing a partial file.
#include <fstream>

#include "host_harness.h"
#include "support/fake_ytdlp.h"

namespace tolvane::testing_host {
namespace {

using testing_support::FakeYtdlp;

struct EndCase {
  const char* name;
  bool by_dismiss; // 移除 clicked; otherwise the window closed
  friend void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }
};

class FailedPartialsTest : public HostTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(FailedPartialsTest, StayForRetryAndGoWithTheRow) {
  const nlohmann::json runs = {
      {"probe", {{"steps", {{{"out", "|3|1280x720|乙\n"}}}}, {"exit", 0}}},
      {"download",
       {{"steps",
         {{{"out", "[download] Destination: {dir}/乙.mp4\n"}},
          {{"create", "乙.mp4.part"}, {"size", 2048}},
          {{"create", "乙.mp4.ytdl"}, {"size", 16}},
          {{"out", "[download]  20.0% of 10.00KiB at 1.00KiB/s ETA 00:08\n"}},
          {{"err", "ERROR: unable to download video data: HTTP Error 403: Forbidden\n"}}}},
        {"exit", 1}}}};
  FakeYtdlp fake(runs);
  open_window(fake.settings());
  const fs::path out = dir_ / "out";
  fs::create_directories(out);
  std::ofstream(out / "mine.mp4.part") << "the user's";
  ASSERT_TRUE(wait_for_page("!document.querySelector('#start').disabled"));
  ASSERT_TRUE(run_in_page(view(), "document.querySelector('#url').value = 'BV1ab2cd3ef4';"
                                  "document.querySelector('#outdir').value = " +
                                      nlohmann::json(out.string()).dump() +
                                      ";"
                                      "document.querySelector('#start').click(); return 1;")
                  .ok);
  ASSERT_TRUE(wait_for_page("document.querySelector('#rows .row:last-child')?.dataset.state === "
                            "'error'"));
  // The row stands: 重试 could resume.
  EXPECT_TRUE(fs::exists(out / "乙.mp4.part"));
  EXPECT_TRUE(fs::exists(out / "乙.mp4.ytdl"));

  if (GetParam().by_dismiss) {
    ASSERT_TRUE(run_in_page(view(), "document.querySelector('#rows .row:last-child "
                                    "button[data-action=\"dismiss\"]').click(); return 1;")
                    .ok);
    EXPECT_TRUE(spin_until([&] { return !fs::exists(out / "乙.mp4.part"); }))
        << "the partial file stayed after 移除";
  } else {
    gtk_window_close(window_->window());
    ASSERT_TRUE(spin_until([&] { return window_->closed(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(fs::exists(out / "乙.mp4.part")) << "the partial file stayed after the close";
  }
  EXPECT_FALSE(fs::exists(out / "乙.mp4.ytdl"));
  EXPECT_TRUE(fs::exists(out / "mine.mp4.part"));
}

INSTANTIATE_TEST_SUITE_P(Ends, FailedPartialsTest,
                         ::testing::Values(EndCase{"Dismissed", true},
                                           EndCase{"WindowClosed", false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           return std::string(info.param.name);
                         });

} // namespace
} // namespace tolvane::testing_host
