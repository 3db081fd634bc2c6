// The program's report sink: one download's reports as calls of the page's setProgress and
// addItem, through the Api's page channel. Made per download by Api::download.
#pragma once

#include "download/report_sink.h"

namespace tolvane {
class Api;
}

namespace tolvane::bridge {

class PageReports final : public download::ReportSink {
public:
  // The Api must outlive the download (in the program it is never destroyed).
  explicit PageReports(const Api& api) : api_(api) {}

  void progress(const ProgressReport& report) override;
  void finished(const DownloadItem& item) override;
  void explained(const FailureExplanation& failure) override;

private:
  const Api& api_;
};

} // namespace tolvane::bridge
