// The download engine's records: what a download reports, what it ends with, what a request is
// answered. The bridge writes them into the page; the engine knows nothing of the page.
#pragma once

#include <string>
#include <variant>

namespace tolvane {

// A number written with its decimal point even when its value is whole (50.0), as opposed to a
// whole number (96).
struct Fractional {
  double value;
  bool operator==(const Fractional&) const = default;
};

// Progress values are either fixed whole steps (2, 5, 96, ...) or computed fractions (27.5).
using ScriptNumber = std::variant<long long, Fractional>;

// One item of an address of several, as the probe listed it: the page's part picker shows them.
struct PartEntry {
  long long index; // from 1, the number the download of this item asks for
  std::string title;
  std::string duration; // seconds as yt-dlp wrote them, or NA
  bool operator==(const PartEntry&) const = default;
};

// What download() answers the page; id names an accepted download in every later report.
struct StartResult {
  bool ok;
  std::string msg;
  long long id = 0;
  // The page's field that a refusal is about ("outdir" for the folder, "cookies" for the chosen
  // cookies.txt); blank for the address.
  std::string field = {};
  bool operator==(const StartResult&) const = default;
};

// A finished download, handed to the page's addItem.
struct DownloadItem {
  std::string file;
  std::string size;
  std::string time;
  std::string folder;
  std::string path;
  bool operator==(const DownloadItem&) const = default;
};

// Why a download failed, for the page's explainFailure: a short reason and what to do (both empty
// when the message is not one the program knows) and yt-dlp's own line.
struct FailureExplanation {
  std::string reason;
  std::string advice;
  std::string raw;
  bool operator==(const FailureExplanation&) const = default;
};

// One call of the page's setProgress.
struct ProgressReport {
  ScriptNumber pct;
  std::string phase;
  std::string detail;
  std::string speed;
  std::string eta;
  bool operator==(const ProgressReport&) const = default;
};

} // namespace tolvane
