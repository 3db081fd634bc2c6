// The tests' main: GoogleTest's own, with one rule on top. A test here never skips itself, so a
// skip means something the test needs did not come up (a suite's fixture threw while setting up,
// a server did not start). CTest counts GoogleTest's "[  SKIPPED ]" as neither passed nor failed,
// so the program ends at the skip, before that line is printed, and the test fails.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace {

class SkipIsFailure : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (!result.skipped()) {
      return;
    }
    std::fprintf(stderr, "%s:%d: a test was skipped (%s); here that is a failure\n",
                 result.file_name() ? result.file_name() : "?", result.line_number(),
                 result.message());
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
  }
};

} // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new SkipIsFailure);
  return RUN_ALL_TESTS();
}
