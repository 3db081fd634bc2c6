// The cases of the process runner's tests that differ between platforms, defined in
// process_test_posix.cpp and process_test_win32.cpp.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::download::process_cases {

// A child started with steps (see tests/child/child_steps.h) and what it prints.
struct Property {
  std::string name;
  std::vector<std::string> steps;
  std::string expected;
};

// What every child finds around itself on this platform alone.
std::vector<Property> platform_properties();

struct StatusCase {
  std::string name;
  std::vector<std::string> steps;
  int status;
};

// Exit statuses only this platform has.
std::vector<StatusCase> platform_statuses();

struct Unstartable {
  std::string program;
  std::string reason; // what follows "<program>: "
};

// Programs that cannot be started on this platform, laid out in dir. None of them may run:
// one that did would create dir/ran.
std::vector<Unstartable> platform_unstartable(const std::filesystem::path& dir);

// A program that the system's search path would find by this name.
std::string program_on_the_search_path();

// Whether a grandchild ends with the run of its parent: on Windows every child's job takes its
// descendants when its last handle closes; on POSIX only the child itself is the runner's.
bool grandchild_ends_with_the_run();

} // namespace tolvane::download::process_cases
