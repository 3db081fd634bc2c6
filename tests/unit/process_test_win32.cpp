#include "unit/process_test.h"

#include <fstream>

namespace tolvane::download::process_cases {

std::vector<Property> platform_properties() {
  return {};
}

std::vector<StatusCase> platform_statuses() {
  // Windows keeps the whole exit code.
  return {{"beyond_a_byte", {"exit", "1000"}, 1000}};
}

std::vector<Unstartable> platform_unstartable(const std::filesystem::path& dir) {
  const auto plain = dir / "plain file";
  std::ofstream(plain) << "echo hi\n";
  // cmd.exe would run it, and read "%", "^", "&" and "|" in the arguments as its own.
  const auto batch = dir / "run.bat";
  std::ofstream(batch) << "echo hi > \"" << (dir / "ran").string() << "\"\r\n";
  const auto command = dir / "run.CMD";
  std::ofstream(command) << "echo hi > \"" << (dir / "ran").string() << "\"\r\n";
  return {
      {plain.string(), "Exec format error"},
      {batch.string(), "不能经由命令解释器启动 (.bat/.cmd)"},
      {command.string(), "不能经由命令解释器启动 (.bat/.cmd)"},
      // A quote cannot be in a Windows file name, nor in the program's part of a command line.
      {(dir / "a\"b.exe").string(), "Invalid argument"},
  };
}

std::string program_on_the_search_path() {
  return "cmd";
}

bool grandchild_ends_with_the_run() {
  return true;
}

} // namespace tolvane::download::process_cases
