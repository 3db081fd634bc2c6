#include "bridge/page_reports.h"

#include "bridge/api.h"

namespace tolvane::bridge {

void PageReports::progress(const ProgressReport& report) {
  api_._progress(report);
}

void PageReports::finished(const DownloadItem& item) {
  api_._js("addItem", {item});
}

void PageReports::explained(const FailureExplanation& failure) {
  api_._js("explainFailure", {failure.reason, failure.advice, failure.raw});
}

} // namespace tolvane::bridge
