// What the test child programs need from the operating system: their arguments as UTF-8, raw
// writes to their standard streams, and the few facts a test asks a child about itself.
// child_os_posix.cpp and child_os_win32.cpp implement this.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::test_child {

// The program's own main, called by the platform's entry point with every argument (the program
// first) as UTF-8, as the C runtime split the command line.
int program_main(const std::vector<std::string>& args);

enum class Stream { out, err };

// Writes all of bytes, unbuffered; a closed stream swallows them.
void write_stream(Stream stream, std::string_view bytes);
// Closes standard output and standard error: the reader sees their end.
void close_output();
// Reads standard input to its end.
std::string read_input();

unsigned long long own_process_id();
// The value of the environment variable, or nothing when it is unset.
std::optional<std::string> environment(const std::string& name);
// Starts this program again as a grandchild that sleeps for a minute, with the same standard
// streams; its process id.
unsigned long long start_sleeping_grandchild(const std::string& self);
// "alone" when this process has a process group (on Windows, a job) of its own that the process
// parent_pid is not in; otherwise what it shares.
std::string isolation(unsigned long long parent_pid);
// "holds" when the descriptor (on Windows, the handle) with that number is open here and is the
// file at path, else "does not hold".
std::string holds(unsigned long long number, const std::string& path);

// The steps only one platform knows (see child_steps.h); false for a name it does not know.
bool run_platform_step(std::string_view name, const std::vector<std::string>& args,
                       std::size_t& next);

// The characters that end a folder in a path: "/" on POSIX, "\\" and "/" on Windows.
std::string_view path_separators();

} // namespace tolvane::test_child
