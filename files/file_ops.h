// The two whole-file operations the history and the preferences need from the operating system.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <system_error>

namespace tolvane::files {

// The line end of the system's text files: "\r\n" on Windows, "\n" elsewhere.
std::string_view system_line_end();

// The whole content of the file at path (UTF-8). Throws std::system_error when it cannot be read
// (missing, a folder, no permission).
std::string read_whole_file(const std::string& path);

// Replaces the content of the file at path (UTF-8) all at once: a temporary file beside it,
// flushed to disk, then renamed over it. A reader sees the old content or the new, never a mix.
// On failure the temporary file is removed, the old file is untouched, and std::system_error is
// thrown. A kill at the wrong moment can leave one "<name>.tmp-<pid>-<n>" beside the file; the
// next successful save removes those whose process has ended. On Windows no file can be renamed
// over while another program holds it open (an editor, a virus scanner): the rename is tried
// again for about a second before the save fails.
void replace_file_contents(const std::string& path, std::string_view bytes);

// Moves the file at path (UTF-8) aside to "<path>.damaged-<UTC time of now>", or with "-2", "-3"…
// after it when that name is taken: a copy moved aside earlier is never replaced. Returns the new
// path. Throws std::system_error when it cannot be moved.
std::string move_aside(const std::string& path, std::chrono::system_clock::time_point now);

// Whether a read failed only because no file is there yet (a first start): that is no damaged
// file, and nothing is moved aside.
bool no_file_there(const std::system_error& e);

// A damaged file moved aside (move_aside), or why it could not be: one of the two is set.
struct SetAside {
  std::string moved_to;
  std::string unmovable;
};
SetAside set_aside(const std::string& path, std::chrono::system_clock::time_point now);

// "20261221-183822": the UTC time of now, as it goes into a moved-aside file's name.
std::string damaged_stamp(std::chrono::system_clock::time_point now);

} // namespace tolvane::files
