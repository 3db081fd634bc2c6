#include "unit/history_test.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "history/history_file.h"
#include "os/unique_handle_win32.h"
#include "support/history_entries.h"

namespace tolvane::history::history_cases {

const std::chrono::milliseconds reader_pause{5};

const std::string_view line_end_on_disk = "\r\n";

std::vector<ReplaceCase> platform_replace_cases() {
  return {};
}

namespace {

// The file open as an editor, a virus scanner or a backup tool opens it: for reading, sharing
// reading and writing but not deletion, which is what a rename over it needs.
class HeldOpen {
public:
  explicit HeldOpen(const fs::path& path)
      : handle_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!handle_) {
      throw std::runtime_error("cannot hold the history file open");
    }
  }
  void release() { handle_.reset(); }

private:
  os::UniqueHandle handle_;
};

} // namespace

std::vector<FailedSaveCase> platform_failed_saves() {
  // Held for longer than the save keeps trying.
  return {{"held_open_by_another_program", file_holding(R"(["old"])"), example_items,
           [](const fs::path& history, const std::function<int()>& save) {
             HeldOpen holder(history);
             return save();
           }}};
}

// A program that lets go of the file soon (a virus scanner's look) does not fail the save.
TEST(HistorySaveMeetsAnotherProgram, WaitsUntilItLetsGo) {
  TempDir dir;
  const fs::path history = history_in(dir);
  write_bytes(history, R"(["old"])");
  HeldOpen holder(history);
  std::thread letting_go([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    holder.release();
  });
  EXPECT_NO_THROW(save_history_file(text::utf8_from_path(history), example_items));
  letting_go.join();
  EXPECT_EQ(load_history_file(text::utf8_from_path(history)), example_items);
}

} // namespace tolvane::history::history_cases
