// The downloads running now, kept in one small file of the data folder so that the start after a
// kill or a crash finds what they left behind: each one's folder and yt-dlp's lines that named
// its files, from which FinishedFile::is_partial tells its partial files apart from everything
// else of the folder. Written whole (files::replace_file_contents) when a download starts, when
// yt-dlp names one of its files, and when it ends; a quit that ran its course leaves it empty.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::download {

struct JournalEntry {
  long long id = 0;
  std::string folder;
  std::vector<std::string> lines; // yt-dlp's lines that named one of this download's files
  // It failed and its row stands: its partial files wait for 重试, and go when the row is
  // dismissed or the program ends.
  bool failed = false;
  bool operator==(const JournalEntry&) const = default;
};

// {"downloads": [{"id": 3, "folder": "/x", "lines": ["[download] Destination: /x/T.mp4"],
//                "failed": false}]}
std::string journal_text(const std::vector<JournalEntry>& entries);

// The entries of a journal's text; nullopt when the text is not a journal at all (not JSON,
// truncated, another shape). An entry whose fields are missing or of the wrong type is left out:
// with no folder or no lines known, nothing of it can be told apart from the user's files.
std::optional<std::vector<JournalEntry>> parse_journal(std::string_view text);

// The partial files of the entry that are in its folder now (full paths, sorted).
std::vector<std::string> leftover_files(const JournalEntry& entry);

// The journal's place: beside the history, in the data folder.
std::string journal_file_beside(const std::string& history_file);

// Safe to use from any thread. Failures to write are not the download's: they leave the file as
// it was, and the next write tries again.
class Journal {
public:
  // An empty path keeps nothing.
  explicit Journal(std::string path) : path_(std::move(path)) {}

  // What a run that did not end as it should left: the partial files of every download the file
  // still lists are removed, and the file emptied. Returns the paths removed. To be called once,
  // before any download of this run starts.
  std::vector<std::string> clear_leftovers();

  void started(long long id, const std::string& folder);
  void named(long long id, std::string_view line);
  // The download failed: its entry stays when it ends.
  void failed(long long id);
  // The download's worker has ended: its entry goes, unless it failed.
  void ended(long long id);
  // A failed download's row was dismissed: its partial files go, but none that a download still
  // listed and not failed (a retry resuming them) names. Returns the paths removed.
  std::vector<std::string> discard(long long id);
  // The same for every failed download (the program ends).
  std::vector<std::string> discard_failed();

private:
  void save_locked() const;
  std::vector<std::string> discard_locked(const JournalEntry& entry) const;

  std::mutex mutex_;
  std::string path_;
  std::vector<JournalEntry> entries_;
};

} // namespace tolvane::download
