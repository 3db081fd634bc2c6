#include "unit/process_test.h"

#include <csignal>
#include <fstream>

namespace tolvane::download::process_cases {

std::vector<Property> platform_properties() {
  // Any descriptor at all, not only the ones the test knows of.
  return {{"no_other_descriptors", {"descriptors"}, "[]\n"}};
}

std::vector<StatusCase> platform_statuses() {
  return {{"signal", {"kill-self"}, 128 + SIGKILL},
          // The system keeps the low byte of an exit code.
          {"beyond_a_byte", {"exit", "300"}, 300 % 256}};
}

std::vector<Unstartable> platform_unstartable(const std::filesystem::path& dir) {
  const auto plain = dir / "plain file";
  std::ofstream(plain) << "echo hi\n";
  const auto no_shebang = dir / "script without interpreter";
  std::ofstream(no_shebang) << "echo hi > '" << (dir / "ran").string() << "'\n";
  std::filesystem::permissions(no_shebang, std::filesystem::perms::owner_all);
  return {{plain.string(), "Permission denied"},
          // No shell steps in for a file the kernel cannot run.
          {no_shebang.string(), "Exec format error"}};
}

std::string program_on_the_search_path() {
  return "sh";
}

bool grandchild_ends_with_the_run() {
  return false;
}

} // namespace tolvane::download::process_cases
