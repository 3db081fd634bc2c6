// Which video each saved file is: recorded, read back, replaced, dropped with its file, and
// nothing at all from a record that is missing, damaged or switched off.
#include "download/saved_videos.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tolvane::download {
namespace {

using testing_support::TempDir;

TEST(SavedVideosTest, EachFileIsTheVideoLastRecordedForItWhileItIsThere) {
  TempDir root;
  const std::string store = root.utf8("saved-videos.json");
  const std::string a = root.utf8("a.mp4");
  const std::string b = root.utf8("b.mp4");
  std::ofstream(a).close();
  std::ofstream(b).close();
  EXPECT_EQ(saved_video(store, a), std::nullopt); // no record yet
  record_saved_video(store, a, {"av170001", 0});
  record_saved_video(store, b, {"ss12", 3});
  EXPECT_EQ(saved_video(store, a), (VideoIdentity{"av170001", 0}));
  EXPECT_EQ(saved_video(store, b), (VideoIdentity{"ss12", 3}));
  EXPECT_EQ(saved_video(store, root.utf8("c.mp4")), std::nullopt);
  record_saved_video(store, a, {"av2", 0});
  EXPECT_EQ(saved_video(store, a), (VideoIdentity{"av2", 0}));
  // A file that went is forgotten at the next record; a new file of its name is not taken for it.
  std::filesystem::remove(b);
  record_saved_video(store, a, {"av2", 0});
  std::ofstream(b).close();
  EXPECT_EQ(saved_video(store, b), std::nullopt);
}

TEST(SavedVideosTest, AMissingDamagedOrSwitchedOffRecordKnowsNoFile) {
  TempDir root;
  const std::string file = root.utf8("a.mp4");
  std::ofstream(file).close();
  const char* contents[] = {"", "[1,2]", "{\"x\": ", "{\"A\": {\"video\": 1, \"part\": 0}}"};
  for (const char* content : contents) {
    const std::string store = root.utf8("store.json");
    std::ofstream(store, std::ios::binary) << content;
    EXPECT_EQ(saved_video(store, file), std::nullopt) << content;
    // A damaged record is started again.
    record_saved_video(store, file, {"av1", 0});
    EXPECT_EQ(saved_video(store, file), (VideoIdentity{"av1", 0})) << content;
  }
  record_saved_video("", file, {"av1", 0});
  EXPECT_EQ(saved_video("", file), std::nullopt);
}

} // namespace
} // namespace tolvane::download
