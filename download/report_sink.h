// Where one download reports: the worker is given a sink when it starts and tells it every step.
// The program's sink writes into the page (bridge/page_reports.h); tests record.
#pragma once

#include "bridge/types.h"

namespace tolvane::download {

class ReportSink {
public:
  // Called from the worker's thread, in the order of the download's steps. Must not throw.
  virtual void progress(const ProgressReport& report) = 0;
  // The download ended with this file; the last report of a successful download.
  virtual void finished(const DownloadItem& item) = 0;
  // Sent right after a failure's report: why it failed and yt-dlp's own line. Sinks that show
  // nothing of it (most test sinks) leave it out.
  virtual void explained(const FailureExplanation& failure) { (void)failure; }

protected:
  ~ReportSink() = default;
};

} // namespace tolvane::download
