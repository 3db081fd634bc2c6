// What the whole-file operations need from the operating system. file_ops.cpp holds what both
// platforms share (the read loop, the temporary file's name and the order of a save, the sweep of
// stale temporaries); file_ops_posix.cpp and file_ops_win32.cpp implement this. Paths are UTF-8.
// Every failure throws std::system_error with the platform's own error code and the `what` given.
// Private to files/.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvane::files {

// An open file, closed when it goes.
class PlatformFile {
public:
  // An existing file, for reading.
  static PlatformFile open_to_read(const std::string& path, const char* what);
  // A new file for writing, at a name that must not be taken yet; nothing when it is.
  static std::optional<PlatformFile> create_new(const std::string& path, const char* what);

  PlatformFile(PlatformFile&& other) noexcept;
  PlatformFile& operator=(PlatformFile&& other) noexcept;
  ~PlatformFile();

  // Up to buffer.size() bytes; 0 at the end of the file.
  std::size_t read_some(std::span<char> buffer, const char* what);
  void write_all(std::string_view bytes, const char* what);
  // The file takes the permissions of the file at path, when there is one, as writing in place
  // would have kept them. On Windows there is nothing to take: the new file has the rights its
  // folder hands down.
  void take_permissions_of(const std::string& path, const char* what);
  void flush_to_disk(const char* what);
  // Closes now, so that a failed close is seen. Closed afterwards either way.
  void close(const char* what);

private:
  struct Native; // one per platform
  explicit PlatformFile(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
};

// Renames from over to in one step: a reader sees the old file or the new one.
void rename_over(const std::string& from, const std::string& to, const char* what);
// Renames from to to, a name that must not be taken yet: true when done, false when to is
// taken (nothing moved). Other failures throw.
bool rename_to_new_name(const std::string& from, const std::string& to, const char* what);
// Removes the file if it can; for cleaning up, where a failure has nothing left to tell.
void remove_file_quietly(const std::string& path);
// Makes the last rename in the folder of path durable where the platform needs a step of its own
// for that (POSIX: a sync of the folder; Windows renames with write-through). Not every file
// system can sync a folder; the new content is in place either way, so a failure is no error.
void make_rename_durable(const std::string& path);

unsigned long long current_process_id();
// The process with that id has ended (or never was). False while it runs, and whenever that
// cannot be told: a file is swept only when its owner is surely gone.
bool process_has_ended(unsigned long long pid);

} // namespace tolvane::files
