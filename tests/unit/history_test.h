// The cases of the history file's tests that differ between platforms, defined in
// history_test_posix.cpp and history_test_win32.cpp, and the helpers they share with
// history_test.cpp.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace tolvane::history::history_cases {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::TempDir;

inline fs::path history_in(const TempDir& dir) {
  return dir.path() / "history.json";
}

inline void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Lays out the folder and returns the history path to use.
using Prepare = std::function<fs::path(const TempDir&)>;

inline Prepare file_holding(std::string bytes) {
  return [bytes](const TempDir& dir) {
    write_bytes(history_in(dir), bytes);
    return history_in(dir);
  };
}

inline const Json example_items = Json::parse(R"([{"file":"a.mp4","size":"1.0 MB"}])");

// The line end of the files this platform's program writes.
extern const std::string_view line_end_on_disk;

// How long the reader of the concurrent-save test rests between reads. Windows renames over no
// file that is open anywhere, even where its opener shares the deletion; the save tries again
// for a moment, and needs the gaps between reads that every real reader leaves.
extern const std::chrono::milliseconds reader_pause;

struct ReplaceCase {
  std::string name;
  std::optional<std::string> old_bytes; // nothing: no file yet
  std::optional<fs::perms> old_mode;    // kept by the new file
};

inline void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<ReplaceCase> platform_replace_cases();

// Runs save (0 when it succeeded) under the case's conditions and gives what it gave.
using SaveAround = std::function<int(const fs::path& history, const std::function<int()>& save)>;

struct FailedSaveCase {
  std::string name;
  Prepare prepare;
  Json items;
  SaveAround around = [](const fs::path&, const std::function<int()>& save) { return save(); };
};

inline void PrintTo(const FailedSaveCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<FailedSaveCase> platform_failed_saves();

} // namespace tolvane::history::history_cases
