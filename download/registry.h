// The downloads of this run: each accepted request gets an id, runs when a slot is free (at most
// the limit at once, the others wait in the order they came), can be cancelled while it waits or
// runs, and leaves when its worker ends. Only bookkeeping: who starts a worker and what it reports
// is the caller's (bridge/api_download.cpp). Safe to use from any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "config/settings.h"

namespace tolvane::download {

using DownloadId = long long;

// What a request asks for. Two requests are the same download (same_download) when they take the
// same video and part (download/identity.h: a BV id, its av number and its page's address with
// any query are one video), in the same mode, into the same folder: two yt-dlp runs writing the
// same .part file would spoil each other. Two items of one address are two downloads.
struct DownloadKey {
  std::string address; // the resolved address
  bool audio = false;
  std::string folder; // the settled folder
  long long part = 0; // one item of an address of several (its number), or 0 for the address
  bool operator==(const DownloadKey&) const = default;
};

bool same_download(const DownloadKey& a, const DownloadKey& b);

// A download the caller is to start now.
struct StartOrder {
  DownloadId id;
  DownloadKey key;
  std::stop_token stop;
};

class Registry {
public:
  static constexpr int min_parallel = tolvane::min_parallel;
  static constexpr int max_parallel = tolvane::max_parallel;
  static constexpr int default_parallel = tolvane::default_parallel;

  struct Admission {
    enum class Kind {
      started,   // runs now: start is the order
      queued,    // waits for a slot
      duplicate, // the same download is running or waiting
      closed     // the program is quitting
    };
    Kind kind;
    DownloadId id = 0; // for started and queued
    std::optional<StartOrder> start;
  };
  Admission admit(DownloadKey key);

  // yt-dlp named the address a running download's item came from (a short link's video). The
  // download is keyed by it from now on, unless another download running or waiting is the same
  // one under it: then false, and the download is to stop.
  bool resolved(DownloadId id, const std::string& address);

  // The worker of a running download ended; the waiting downloads that take its slot.
  std::vector<StartOrder> ended(DownloadId id);

  enum class CancelResult {
    unknown,  // no such download now (never given, or already over)
    dequeued, // it was waiting and is gone
    stopping  // it runs; its stop has been requested, its worker ends it
  };
  CancelResult cancel(DownloadId id);

  // Sets how many run at once (clamped to [min_parallel, max_parallel]); the waiting downloads
  // that a larger limit lets start now.
  std::vector<StartOrder> set_limit(int limit);
  int limit() const;

  // From now on nothing new is admitted and nothing waiting starts; every running download is
  // asked to stop. Returns the ids of the waiting ones, which are gone.
  std::vector<DownloadId> close();

  bool closed() const;
  std::size_t running() const;
  std::size_t waiting() const;

private:
  struct Running {
    DownloadKey key;
    std::stop_source stop;
  };
  struct Waiting {
    DownloadId id;
    DownloadKey key;
  };

  std::vector<StartOrder> start_waiting_locked();
  StartOrder run_locked(DownloadId id, DownloadKey key);

  mutable std::mutex mutex_;
  DownloadId next_id_ = 1;
  int limit_ = default_parallel;
  bool closed_ = false;
  std::map<DownloadId, Running> running_;
  std::deque<Waiting> waiting_;
};

} // namespace tolvane::download
