// The program's report sink: one download's reports as calls of the page's setProgress and
// addItem, and its row's states as setRowState, through the Api's page channel, each with the
// download's id as the last argument. Made per download by Api::download.
#pragma once

#include <optional>

#include "download/records.h"
#include "download/report_sink.h"

namespace tolvane {
class Api;
}

namespace tolvane::bridge {

class PageReports final : public download::ReportSink {
public:
  // The Api must outlive the download (in the program it is never destroyed).
  PageReports(const Api& api, long long id) : api_(api), id_(id) {}

  void progress(const ProgressReport& report) override;
  void finished(const DownloadItem& item) override;
  void already_there() override;
  void titled(const std::string& title) override;
  void ended(download::Ending ending) override;
  void listed(const std::vector<PartEntry>& parts) override;
  void explained(const FailureExplanation& failure) override;
  void named_file(std::string_view line) override;
  bool resolved_to(std::string_view address) override;

private:
  const Api& api_;
  // yt-dlp found the finished file already there: the history takes it only if it lacks its path.
  bool already_there_ = false;
  long long id_;
};

} // namespace tolvane::bridge
