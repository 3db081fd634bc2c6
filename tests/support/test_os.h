// What the tests need to know of the operating system around them, one implementation per
// platform (test_os_posix.cpp, test_os_win32.cpp).
#pragma once

#include <filesystem>
#include <string>

namespace tolvane::testing_support {

// The child programs built beside the tests (tests/child): their full paths.
std::string test_child_program();
std::string fake_ytdlp_program();
// What an executable's file name ends with: ".exe" on Windows, nothing elsewhere.
std::string executable_suffix();

unsigned long long own_process_id();
// The process has ended: gone, or (POSIX) a zombie left for a reaper this container may not run.
bool process_gone(unsigned long long pid);
// Sets an environment variable of this process, which children inherit (UTF-8).
void set_environment(const std::string& name, const std::string& value);

// A file held open by a descriptor (on Windows, a handle) that children could inherit, as a
// library that does not know better would open it.
class InheritableFile {
public:
  explicit InheritableFile(const std::filesystem::path& path);
  InheritableFile(const InheritableFile&) = delete;
  InheritableFile& operator=(const InheritableFile&) = delete;
  ~InheritableFile();
  // The descriptor's (the handle's) number.
  unsigned long long number() const { return number_; }

private:
  unsigned long long number_;
};

} // namespace tolvane::testing_support
