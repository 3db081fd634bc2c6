// The test child: a program that does, step by step, what a test asks of a child process (write
// this, close that, start a grandchild, exit with that code), so that the process runner and the
// worker meet real processes on every platform without a script interpreter.
//
// Steps as the command line gives them, each a word and its arguments:
//   args ARG...           prints the remaining arguments as a JSON list (they end the steps)
//   out TEXT, err TEXT    writes the text as it is
//   out-hex HEX, err-hex HEX
//                         writes the bytes
//   numbered N            N rounds of "<i mod 10>中" to standard output and "文<i mod 7>" to
//                         standard error
//   fill out|err BYTES CHAR
//                         writes the character BYTES times
//   flood out|err|both    writes without end
//   close                 closes standard output and standard error
//   sleep MS              sleeps
//   exit CODE             ends at once with that exit code
//   pidfile PATH          writes the process id into the file
//   grandchild PATH       starts a grandchild that sleeps for a minute and writes
//                         "<own id> <grandchild id>" into the file
//   touch PATH            creates an empty file
//   wait-for PATH MS      prints "saw go" once the file exists, "gave up" after MS
//   stdin                 prints "stdin: <n> bytes" after reading standard input to its end
//   cwd                   prints the working directory
//   env NAME              prints the variable's value, or "(unset)"
//   isolation PID         prints "alone" when this child has a process group (a job) of its
//                         own that the process PID is not in
//   holds NUMBER PATH     prints "holds" when the descriptor (the handle) NUMBER is the file
//                         at PATH, else "does not hold"
//   save-history PATH WRITER
//                         saves history lists (tests/support/history_entries.h) of that writer
//                         into PATH, round after round, until it is killed; prints "saved"
//                         after the first
// and on POSIX only:
//   kill-self             ends by SIGKILL
//   descriptors           prints the open descriptors from 3 up as a JSON list
// Without an exit step the child ends with code 0 after the last step.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::test_child {

// Runs the steps from args[first] on. Throws std::invalid_argument for an unknown step or
// missing arguments.
void run_command_line_steps(const std::vector<std::string>& args, std::size_t first);

// The file at path holds text (UTF-8 path).
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
// "ff0a" as the bytes 0xff 0x0a.
std::string from_hex(std::string_view hex);
// Writes blocks of "x" without end to "out", "err" or "both".
[[noreturn]] void flood(const std::string& which);

} // namespace tolvane::test_child
