// Where one download reports: the worker is given a sink when it starts and tells it every step.
// The program's sink writes into the page (bridge/page_reports.h); tests record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "download/records.h"

namespace tolvane::download {

// How a download ended, beyond what its last progress report says.
enum class Ending {
  finished,  // a new file; finished() told which
  exists,    // yt-dlp found the file already there; finished() told which
  failed,    // the last report says why
  cancelled, // stopped on request; its partial files are gone
  no_file,   // yt-dlp succeeded but no file could be found
  listed,    // the address holds several items; listed() told which, and none was downloaded
  // Once yt-dlp had read its address, another download running or waiting was the same one
  // (resolved_to): stopped before it wrote, it leaves nothing, as its files' names are the
  // other's. The last report says so.
  duplicate
};

class ReportSink {
public:
  // Called from the worker's thread, in the order of the download's steps. Must not throw.
  virtual void progress(const ProgressReport& report) = 0;
  // The download ended with this file; the last report of a successful download.
  virtual void finished(const DownloadItem& item) = 0;
  // Said just before finished() when yt-dlp found the file already there (the ending will be
  // Ending::exists), so that the finish is recorded as such at once.
  virtual void already_there() {}
  // The probe found the video's title.
  virtual void titled(const std::string& title) { (void)title; }
  // The address holds several items (in the probe's order); the user chooses which to download,
  // each as a download of its own.
  virtual void listed(const std::vector<PartEntry>& parts) { (void)parts; }
  // The very last word of every download.
  virtual void ended(Ending ending) { (void)ending; }
  // Sent right after a failure's report: why it failed and yt-dlp's own line. Sinks that show
  // nothing of it (most test sinks) leave it out.
  virtual void explained(const FailureExplanation& failure) { (void)failure; }
  // yt-dlp read the item from this address (a short link followed to its video's page): true when
  // the download goes on; false when another download is the same one under it, and this one
  // stops before it writes.
  virtual bool resolved_to(std::string_view address) {
    (void)address;
    return true;
  }
  // A line of yt-dlp's that named one of this download's files (download/journal.h keeps them,
  // to find its partial files after a crash).
  virtual void named_file(std::string_view line) { (void)line; }

protected:
  ~ReportSink() = default;
};

} // namespace tolvane::download
