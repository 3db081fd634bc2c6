// A fresh folder under the system's temporary folder, removed with everything in it when the
// owner goes.
#pragma once

#include <atomic>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#include "text/path_utf8.h"

namespace tolvane::testing_support {

class TempDir {
public:
  explicit TempDir(const std::string& tag = "tolvane-test") {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name =
          tag + "-" + std::to_string(random()) + "-" + std::to_string(counter++);
      const auto candidate = std::filesystem::temp_directory_path() / text::path_from_utf8(name);
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no free name for a temporary folder");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  // The folder, or a name inside it, as the program's UTF-8 text.
  std::string utf8() const { return text::utf8_from_path(path_); }
  std::string utf8(const std::string& name) const {
    return text::utf8_from_path(path_ / text::path_from_utf8(name));
  }

private:
  std::filesystem::path path_;
};

} // namespace tolvane::testing_support
