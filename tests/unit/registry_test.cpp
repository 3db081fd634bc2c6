// The downloads of a run: ids, the limit and the queue in order, duplicates, cancel, quitting.
#include "download/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane::download {
namespace {

using Kind = Registry::Admission::Kind;
using testing::ElementsAre;

DownloadKey key(const char* video, bool audio = false, const char* folder = "/out") {
  return {std::string("https://www.bilibili.com/video/") + video, audio, folder};
}

std::vector<DownloadId> ids(const std::vector<StartOrder>& orders) {
  std::vector<DownloadId> out;
  for (const auto& o : orders) {
    out.push_back(o.id);
  }
  return out;
}

TEST(RegistryTest, IdsCountUpAndTheLimitHoldsTheRestInOrder) {
  Registry r;
  r.set_limit(2);
  const auto a = r.admit(key("A"));
  const auto b = r.admit(key("B"));
  const auto c = r.admit(key("C"));
  const auto d = r.admit(key("D"));
  EXPECT_EQ(a.kind, Kind::started);
  EXPECT_EQ(b.kind, Kind::started);
  EXPECT_EQ(c.kind, Kind::queued);
  EXPECT_EQ(d.kind, Kind::queued);
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(d.id, 4);
  ASSERT_TRUE(a.start);
  EXPECT_EQ(a.start->key, key("A"));
  EXPECT_FALSE(c.start);
  EXPECT_EQ(r.running(), 2u);
  EXPECT_EQ(r.waiting(), 2u);
  // One ends: the first waiting takes its slot, the second still waits.
  const auto next = r.ended(b.id);
  EXPECT_THAT(ids(next), ElementsAre(c.id));
  EXPECT_EQ(next.front().key, key("C"));
  EXPECT_EQ(r.waiting(), 1u);
  // A larger limit starts what waits; a later request waits behind nothing.
  EXPECT_THAT(ids(r.set_limit(8)), ElementsAre(d.id));
  EXPECT_EQ(r.admit(key("E")).kind, Kind::started);
}

TEST(RegistryTest, TheLimitStaysWithinOneToEight) {
  Registry r;
  EXPECT_EQ(r.limit(), Registry::default_parallel);
  const std::pair<int, int> cases[] = {{0, 1}, {-5, 1}, {1, 1}, {4, 4}, {8, 8}, {9, 8}};
  for (const auto& [asked, held] : cases) {
    r.set_limit(asked);
    EXPECT_EQ(r.limit(), held) << asked;
  }
}

TEST(RegistryTest, TheSameVideoModeAndFolderIsRefusedWhileRunningOrWaiting) {
  Registry r;
  r.set_limit(1);
  const auto running = r.admit(key("A"));
  const auto waiting = r.admit(key("B"));
  struct Case {
    DownloadKey key;
    Kind kind;
  };
  const Case cases[] = {
      {key("A"), Kind::duplicate},               // running
      {key("B"), Kind::duplicate},               // waiting
      {key("A", true), Kind::queued},            // sound only is another file
      {key("A", false, "/other"), Kind::queued}, // another folder too
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.admit(c.key).kind, c.kind) << c.key.address << c.key.audio << c.key.folder;
  }
  // Once over, the same request is welcome again.
  r.ended(running.id);
  EXPECT_EQ(r.cancel(waiting.id), Registry::CancelResult::stopping);
  r.ended(waiting.id);
  EXPECT_NE(r.admit(key("A")).kind, Kind::duplicate);
}

// The guard compares the video, not the text: the same video and part in the same mode and folder
// is one download however it was spelled (download/identity.h has the table of spellings).
TEST(RegistryTest, TheSameVideoSpelledAnotherWayIsRefused) {
  Registry r;
  r.set_limit(8);
  const auto first = r.admit(
      {"https://www.bilibili.com/video/BV1bbbbbbbb5/?spm_id_from=333.1007", false, "/out", 0});
  ASSERT_EQ(first.kind, Kind::started);
  const auto by_av = r.admit({"https://www.bilibili.com/video/av170001", false, "/out", 2});
  ASSERT_EQ(by_av.kind, Kind::started);
  struct Case {
    DownloadKey key;
    Kind kind;
  };
  const Case cases[] = {
      {{"https://www.bilibili.com/video/BV1bbbbbbbb5", false, "/out", 0}, Kind::duplicate},
      {{"https://www.bilibili.com/video/BV1bbbbbbbb5/?vd_source=1a", false, "/out", 0},
       Kind::duplicate},
      {{"https://www.bilibili.com/video/BV17x411w7KC?p=2", false, "/out", 0}, Kind::duplicate},
      {{"https://www.bilibili.com/video/BV17x411w7KC", false, "/out", 2}, Kind::duplicate},
      {{"https://www.bilibili.com/video/BV17x411w7KC", false, "/out", 3}, Kind::started},
      {{"https://www.bilibili.com/video/BV1bbbbbbbb5", true, "/out", 0}, Kind::started},
      {{"https://www.bilibili.com/video/BV1bbbbbbbb5", false, "/other", 0}, Kind::started},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(r.admit(c.key).kind, c.kind)
        << c.key.address << " part " << c.key.part << c.key.audio << c.key.folder;
  }
}

// A short link says which video it is only once its run has read it: the address yt-dlp names
// then is compared with every other download running or waiting, as the guard compares at the
// start.
TEST(RegistryTest, AShortLinkIsTheVideoItsRunNames) {
  const std::string page = "https://www.bilibili.com/video/BV17x411w7KC";
  const DownloadKey link{"https://b23.tv/AbCd123", false, "/out", 0};
  struct Case {
    const char* name;
    std::vector<DownloadKey> running, waiting; // besides the link, which runs
    std::string named;                         // the address its run named
    bool goes_on;
  };
  const Case cases[] = {
      {"the video runs", {{page, false, "/out", 0}}, {}, page + "/?share_source=copy_web", false},
      {"its av number waits",
       {},
       {{"https://www.bilibili.com/video/av170001", false, "/out", 0}},
       page,
       false},
      {"another short link of it, already read",
       {{page + "?vd_source=1", false, "/out", 0}},
       {},
       page,
       false},
      {"that part runs", {{page, false, "/out", 2}}, {}, page + "?p=2", false},
      {"its listing runs, not that part", {{page, false, "/out", 0}}, {}, page + "?p=2", true},
      {"sound only runs", {{page, true, "/out", 0}}, {}, page, true},
      {"into another folder", {{page, false, "/other", 0}}, {}, page, true},
      {"another video runs", {{page, false, "/out", 0}}, {}, page.substr(0, 31) + "av2", true},
      {"it named itself", {}, {{"https://b23.tv/ZzZz999", false, "/out", 0}}, link.address, true},
  };
  for (const Case& c : cases) {
    Registry r;
    r.set_limit(static_cast<int>(c.running.size()) + 1);
    for (const DownloadKey& k : c.running) {
      ASSERT_EQ(r.admit(k).kind, Kind::started) << c.name;
    }
    const auto self = r.admit(link);
    ASSERT_EQ(self.kind, Kind::started) << c.name;
    for (const DownloadKey& k : c.waiting) {
      ASSERT_EQ(r.admit(k).kind, Kind::queued) << c.name;
    }
    EXPECT_EQ(r.resolved(self.id, c.named), c.goes_on) << c.name;
  }
}

// Once read, the link is that video for the guard: the video pasted is refused at its start, a
// second link of it stops once read, and after the first has ended the video may come again.
TEST(RegistryTest, AShortLinkOnceReadKeysItsDownloadByItsVideo) {
  const std::string page = "https://www.bilibili.com/video/BV17x411w7KC";
  Registry r;
  r.set_limit(8);
  const auto first = r.admit({"https://b23.tv/first1", false, "/out", 0});
  const auto second = r.admit({"https://b23.tv/second", false, "/out", 0});
  ASSERT_EQ(second.kind, Kind::started) << "two codes are two links until read";
  ASSERT_TRUE(r.resolved(first.id, page + "?share_source=copy_web"));
  EXPECT_EQ(r.admit({page, false, "/out", 0}).kind, Kind::duplicate);
  EXPECT_EQ(r.admit({"https://www.bilibili.com/video/av170001", false, "/out", 0}).kind,
            Kind::duplicate);
  EXPECT_FALSE(r.resolved(second.id, page));
  r.ended(second.id);
  r.ended(first.id);
  const auto again = r.admit({"https://b23.tv/third3", false, "/out", 0});
  EXPECT_TRUE(r.resolved(again.id, page));
  EXPECT_TRUE(r.resolved(12345, page)) << "a download that is not running stops nothing";
}

TEST(RegistryTest, CancelDropsAWaitingOneStopsARunningOneAndRefusesStaleIds) {
  Registry r;
  r.set_limit(1);
  const auto running = r.admit(key("A"));
  const auto waiting = r.admit(key("B"));
  ASSERT_TRUE(running.start);
  const std::stop_token stop = running.start->stop;
  EXPECT_EQ(r.cancel(waiting.id), Registry::CancelResult::dequeued);
  EXPECT_EQ(r.waiting(), 0u);
  EXPECT_FALSE(stop.stop_requested());
  EXPECT_EQ(r.cancel(running.id), Registry::CancelResult::stopping);
  EXPECT_TRUE(stop.stop_requested());
  // Its worker ends: nothing was waiting, and the id is stale from now on.
  EXPECT_TRUE(r.ended(running.id).empty());
  for (const DownloadId stale :
       {running.id, waiting.id, DownloadId{0}, DownloadId{-1}, DownloadId{99}}) {
    EXPECT_EQ(r.cancel(stale), Registry::CancelResult::unknown) << stale;
  }
}

TEST(RegistryTest, CloseStopsTheRunningDropsTheWaitingAndAdmitsNothing) {
  Registry r;
  r.set_limit(1);
  const auto running = r.admit(key("A"));
  const auto waiting = r.admit(key("B"));
  EXPECT_THAT(r.close(), ElementsAre(waiting.id));
  EXPECT_TRUE(r.closed());
  EXPECT_TRUE(running.start->stop.stop_requested());
  EXPECT_EQ(r.admit(key("C")).kind, Kind::closed);
  EXPECT_TRUE(r.ended(running.id).empty());
  EXPECT_EQ(r.running() + r.waiting(), 0u);
}

} // namespace
} // namespace tolvane::download
