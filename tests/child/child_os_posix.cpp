// POSIX: descriptors 0, 1 and 2, posix_spawn for the grandchild, process groups.
#include "tests/child/child_os.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

extern char** environ;

namespace tolvane::test_child {

void write_stream(Stream stream, std::string_view bytes) {
  const int fd = stream == Stream::out ? 1 : 2;
  while (!bytes.empty()) {
    // A pipe may take only part of the bytes, so the loop sends what is left until none remain. An
    // interrupted call is tried again; another error drops the rest without a report.
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) {
      continue;
    }
    if (wrote <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
}

void close_output() {
  ::close(1);
  ::close(2);
}

std::string read_input() {
  std::string all;
  char buffer[4096];
  ssize_t got;
  // A result of 0 is the end of input. An interruption must not pass for it, or the text would be
  // cut short; another error returns what was read so far.
  while ((got = ::read(0, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
    if (got > 0) {
      all.append(buffer, static_cast<std::size_t>(got));
    }
  }
  return all;
}

unsigned long long own_process_id() {
  return static_cast<unsigned long long>(::getpid());
}

std::optional<std::string> environment(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) {
    return value;
  }
  return std::nullopt;
}

unsigned long long start_sleeping_grandchild(const std::string& self) {
  std::string argv0 = self;
  std::string step = "sleep";
  std::string ms = "60000";
  char* argv[] = {argv0.data(), step.data(), ms.data(), nullptr};
  pid_t pid = 0;
  // Null file actions and attributes let the grandchild inherit the standard streams and the
  // process group, so it holds the streams open after this process ends. Nothing here waits for
  // it.
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, environ) != 0) {
    throw std::runtime_error("test child: cannot start the grandchild");
  }
  return static_cast<unsigned long long>(pid);
}

std::string isolation(unsigned long long parent_pid) {
  const pid_t group = ::getpgid(0);
  // A process that leads its own group has a group id equal to its process id; a different id
  // means the group was inherited or joined.
  if (group != ::getpid()) {
    return "in the group of " + std::to_string(group);
  }
  if (::getpgid(static_cast<pid_t>(parent_pid)) == group) {
    return "in the group of its parent";
  }
  return "alone";
}

std::string holds(unsigned long long number, const std::string& path) {
  struct stat open_file {};
  struct stat named {};
  // Device and inode identify the file itself, so a path that reaches it through a link still
  // matches, while another file with the same contents does not.
  if (::fstat(static_cast<int>(number), &open_file) == 0 && ::stat(path.c_str(), &named) == 0 &&
      open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino) {
    return "holds";
  }
  return "does not hold";
}

bool run_platform_step(std::string_view name, const std::vector<std::string>&, std::size_t&) {
  // SIGKILL cannot be caught, so the parent sees an end by signal and not an exit code.
  if (name == "kill-self") {
    ::kill(::getpid(), SIGKILL);
    return true;
  }
  if (name == "descriptors") {
    std::vector<int> open;
    // Starts after the three standard streams. F_GETFD fails on a number that is not open and
    // changes nothing on one that is, so with only 5 open the output is [5].
    for (int fd = 3; fd < 1024; ++fd) {
      if (::fcntl(fd, F_GETFD) != -1) {
        open.push_back(fd);
      }
    }
    write_stream(Stream::out, nlohmann::json(open).dump() + "\n");
    return true;
  }
  return false;
}

std::string_view path_separators() {
  return "/";
}

} // namespace tolvane::test_child

int main(int argc, char** argv) {
  return tolvane::test_child::program_main(std::vector<std::string>(argv, argv + argc));
}
