// The paths the page may name: those of the history's entries (odd entries passed over), of
// finishes and of the user's choices, each as exactly that text.
#include <gtest/gtest.h>

#include "history/known_paths.h"

namespace tolvane::history {
namespace {

using Json = nlohmann::ordered_json;

TEST(KnownPathsTest, KnowsOnlyWhatItWasGiven) {
  KnownPaths known;
  known.add_entries(Json::parse(R"([
    {"file": "a.mp4", "path": "/v/a.mp4", "folder": "/v"},
    {"file": "b.mp4", "path": 7, "folder": ["/w"]},
    "not an entry", null,
    {"path": "/x/c.mp3"}
  ])"));
  known.add_entries(Json::parse(R"({"path": "/not/a/list"})"));
  known.add_file("/d/e.mp4", "/d");
  known.add_folder("/chosen");
  known.add_chosen_cookies("/c/cookies.txt");

  struct Case {
    std::string path;
    bool file;
    bool folder;
  };
  const std::vector<Case> cases = {
      {"/v/a.mp4", true, false},     {"/v", false, true},
      {"/x/c.mp3", true, false},     {"/x", false, false},
      {"/d/e.mp4", true, false},     {"/d", false, true},
      {"/chosen", false, true},      {"/w", false, false},
      {"/not/a/list", false, false}, {"", false, false},
      {"/v/a.mp4 ", false, false},   {"/V/a.mp4", false, false},
      {"/v/", false, false},         {"/c/cookies.txt", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(known.has_file(c.path), c.file) << c.path;
    EXPECT_EQ(known.has_folder(c.path), c.folder) << c.path;
  }
  EXPECT_TRUE(known.has_chosen_cookies("/c/cookies.txt"));
  EXPECT_FALSE(known.has_chosen_cookies("/v/a.mp4"));
  EXPECT_FALSE(known.has_chosen_cookies(""));
}

} // namespace
} // namespace tolvane::history
