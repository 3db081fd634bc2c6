/*
 * Builds each helper program's full path from the folder config::program_folder() reports, the
 * bare name and the platform's suffix, converting through path_from_utf8 so a non-ASCII folder
 * survives.
 */
#include "support/test_os.h"

#include "config/program_paths.h"
#include "text/path_utf8.h"

namespace tolvane::testing_support {

namespace {

std::string beside_the_tests(const std::string& name) {
  return text::utf8_from_path(text::path_from_utf8(config::program_folder()) /
                              text::path_from_utf8(name + executable_suffix()));
}

} // namespace

std::string test_child_program() {
  return beside_the_tests("tolvane_test_child");
}

std::string fake_ytdlp_program() {
  return beside_the_tests("fake_ytdlp");
}

} // namespace tolvane::testing_support
