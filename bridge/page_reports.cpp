#include "bridge/page_reports.h"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/api.h"
#include "bridge/page_functions.h"

namespace tolvane::bridge {

namespace {

// A computed fraction is a progress line's plain percentage update within its phase: the row
// shows only the newest, so a newer one may take its place. Whole steps (a new stream, the
// merge, a failure) are never replaced.
bool replaceable(const ProgressReport& report) {
  return std::holds_alternative<Fractional>(report.pct);
}

std::string_view state_name(download::Ending ending) {
  switch (ending) {
  case download::Ending::finished:
    return "finished";
  case download::Ending::exists:
    return "exists";
  case download::Ending::failed:
    return "failed";
  case download::Ending::cancelled:
    return "cancelled";
  case download::Ending::no_file:
    return "nofile";
  case download::Ending::listed:
    return "listed";
  case download::Ending::duplicate:
    return "failed";
  }
  return "failed";
}

} // namespace

void PageReports::progress(const ProgressReport& report) {
  ScriptArg number = std::visit([](auto v) -> ScriptArg { return v; }, report.pct);
  if (replaceable(report)) {
    // Built in place: these values are all the call keeps until its text is written.
    std::vector<ScriptArg> args;
    args.reserve(6);
    args.emplace_back(std::move(number));
    for (const std::string* value : {&report.phase, &report.detail, &report.speed, &report.eta}) {
      args.emplace_back(std::in_place_type<std::string>, *value);
    }
    args.emplace_back(id_);
    api_._js_replaceable(page::setProgress, std::move(args), id_);
  } else {
    api_._js(page::setProgress,
             {std::move(number), report.phase, report.detail, report.speed, report.eta, id_});
  }
}

void PageReports::already_there() {
  already_there_ = true;
}

// The host records the finish first, then the page hears of it: what the page shows is on disk.
void PageReports::finished(const DownloadItem& item) {
  api_._file_finished(item);
  api_.record_finish(item, already_there_);
  api_._js(page::addItem, {item, id_});
}

void PageReports::titled(const std::string& title) {
  api_._row_state(id_, "titled", title);
}

void PageReports::ended(download::Ending ending) {
  if (ending == download::Ending::failed) {
    api_._download_failed(id_);
  }
  api_._row_state(id_, state_name(ending));
}

// The list goes as one JSON text: the page reads it with JSON.parse, and a title is text whatever
// it holds.
void PageReports::listed(const std::vector<PartEntry>& parts) {
  nlohmann::json list = nlohmann::json::array();
  for (const PartEntry& part : parts) {
    list.push_back({{"index", part.index}, {"title", part.title}, {"duration", part.duration}});
  }
  const std::string text = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  api_._js(page::showParts, {text, id_});
}

void PageReports::explained(const FailureExplanation& failure) {
  api_._js(page::explainFailure, {failure.reason, failure.advice, failure.raw, id_});
}

void PageReports::named_file(std::string_view line) {
  api_._file_named(id_, line);
}

bool PageReports::resolved_to(std::string_view address) {
  return api_._resolved_to(id_, address);
}

} // namespace tolvane::bridge
