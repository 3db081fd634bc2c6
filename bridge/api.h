// Api: the operations the page may call (reached through the table in page_operations.h), and
// the routines that write into the page. Its members are defined here in bridge/, one file per
// subsystem (api_download.cpp, api_history.cpp, api_preferences.cpp, api_health.cpp,
// api_desktop.cpp, api.cpp), each a thin adapter onto the plain functions of download/,
// history/ and preferences/.
//
// Names: the page operations are camel-case, as the page calls them (download, pickFolder);
// the routines that write into the page carry a leading underscore (_js, _progress,
// _row_state, _js_replaceable) and are not reachable from the page; what only the host's own
// C++ calls (attach_page, set_close_action, active_downloads, settings, download_choices) is
// snake_case like the rest of the core.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/page_functions.h"
#include "bridge/script_call.h"
#include "config/settings.h"
#include "download/records.h"
#include "history/known_paths.h"
#include "preferences/store.h"
#include "preferences/window_place.h"

namespace tolvane {

namespace bridge {
class Desktop;
class PageChannel;
} // namespace bridge

namespace history {
class Store;
} // namespace history

namespace download {
class Journal;
class ReportSink;
class Registry;
class StartPace;
struct StartOrder;
} // namespace download

class Api {
public:
  Api(Settings settings, bridge::Desktop& desktop);
  Api(const Api&) = delete;
  Api& operator=(const Api&) = delete;
  ~Api();

  // The way into the page, given once before any download starts (main does it before the event
  // loop; the window needs the Api first). Until then, and without a page, calls are dropped.
  // The channel, like the Api, must outlive every download.
  void attach_page(bridge::PageChannel& channel) { channel_ = &channel; }

  // What the window does when the page, after a quit, says it may close (main loop only).
  void set_close_action(std::function<void()> close) { close_ = std::move(close); }

  // Page-callable operations.
  // Accepts a request as a download of its own with an id (running now, or waiting for a slot);
  // refuses one for the same address, mode and folder as a download running or waiting.
  StartResult download(const std::string& url, bool audio, const std::string& outdir);
  // One item of an address of several (its number from the page's part picker, from 1), as a
  // download of its own; refused like download() when that item is running or waiting.
  StartResult downloadPart(const std::string& url, bool audio, const std::string& outdir,
                           long long part);
  // Stops a running download (its child group and partial files) or drops a waiting one.
  StartResult cancel(long long id);
  // How many downloads run at once, 1 to 8; answers the limit now in force.
  int setMaxParallel(long long n);
  // The user chose to quit: every download is stopped, and once the last worker has reported
  // (its addItem included), the page is told through readyToQuit() that it may close.
  void quit();
  // The page has saved what it had to: the window closes.
  void closeWindow();
  // The user dismissed the row of download id (移除): a failed one's partial files, kept for 重试
  // while the row stood, go.
  void dismiss(long long id);
  // Downloads running or waiting.
  std::size_t active_downloads() const;
  void pickFolder(const std::string& typed, std::function<void(std::string)> done);
  void openFolder(const std::string& path = "");
  void openFile(const std::string& path);
  // Shows the file selected in the file manager; where that cannot be done (no such file, no
  // such desktop service) opens the folder as openFolder does. done gets "" or the reason the
  // folder could not be opened.
  void showItem(const std::string& path, const std::string& folder,
                std::function<void(std::string)> done);
  // A desktop notification of a finished or failed download, shown while the window is away.
  bool notify(const std::string& title, const std::string& body);
  // For each of the paths (strings; anything else counts as missing), whether a file or folder
  // is there.
  nlohmann::ordered_json existingPaths(const nlohmann::ordered_json& paths) const;
  // The history is the host's (history::Store): a finish adds its entry there (record_finish),
  // and the page asks for the other changes. Each is on disk when it returns, and is refused
  // while a damaged history file that could not be moved aside is in its place.
  // The whole list replaced by items, newest first (the page no longer needs it).
  void saveHistory(const nlohmann::ordered_json& items);
  // Empties the list, answering how many entries it held; undoClearHistory puts them back below
  // the entries added since, answering how many came back.
  std::size_t clearHistory();
  std::size_t undoClearHistory();
  // Removes the newest entry with this path; false when there is none.
  bool removeHistoryEntry(const std::string& path);
  // The list (history::open_history_file): a damaged file is moved aside, what it still holds
  // comes back.
  nlohmann::ordered_json loadHistory();
  // The same list as the file's JSON text, for the page's loadHistory.
  std::string history_text();
  // The rows of the history the page draws, as JSON text (history::Store::rows), at most
  // max_history_rows of them.
  static constexpr std::size_t max_history_rows = 500;
  std::string historyRows(std::size_t from, std::size_t count, const std::string& query);
  // Starts reading the history file on a thread of its own, at the program's start.
  void read_history_ahead();
  // The script that hands the page the top of the history before its first frame
  // (bridge::start_history_script), without the whole list read back.
  std::string start_history_script();
  // What the page must tell the user at the start: about the history and preferences files found
  // damaged this run, one sentence for each, saying where the file went (or why it stays and is
  // not saved over), and about the partial files a killed run left, which are gone. Reads the
  // preferences first if nothing has yet.
  nlohmann::ordered_json damagedFiles();
  // {values: the preferences, defaultFolder: the folder a blank field means, platform:
  // config::platform_name()}.
  nlohmann::ordered_json loadPreferences();
  // Puts the known keys of changes into the preferences and saves them; throws on a bad value or
  // a failed save.
  void savePreferences(const nlohmann::ordered_json& changes);
  void pickCookiesFile(std::function<void(std::string)> done);
  // Starts the health check on a thread of its own; the page hears of it through showHealth.
  // It also settles which yt-dlp the downloads run from now on.
  void checkHealth();
  // Runs the updater the last health check offered (a child process, within the update limit),
  // telling the page through showUpdate, then checks again. Refused while downloads run or wait,
  // or while an update runs.
  void updateYtdlp();
  // The yt-dlp program preference: a file picked with the host's chooser (the page never names
  // it), then checked again. done gets the path, or "" when cancelled.
  void pickYtdlpFile(std::function<void(std::string)> done);
  // Back to 自动, then checked again.
  void useAutomaticYtdlp();
  // The yt-dlp every download runs now (the health check's choice; the build's before it).
  std::string ytdlp_in_use() const;
  // The yt-dlp a download starting now runs: the checks' choice, once every check that runs has
  // made it (the page asks for the first one after its first frame: a download started just
  // after it would otherwise run the build's yt-dlp rather than the one the user chose). Waits
  // at most 30 s (a check that hangs), or until stop.
  std::string ytdlp_for_download(std::stop_token stop) const;

  // Routines that write into the page, not reachable from it.
  // From any thread: write the call of the page function fn and hand it to the page channel.
  // Never throws.
  void _js(const bridge::PageFunction& fn, std::initializer_list<bridge::ScriptArg> args) const;
  void _progress(ScriptNumber pct, std::string phase, std::string detail = "",
                 std::string speed = "", std::string eta = "") const;
  void _progress(const ProgressReport& report) const;
  const Settings& settings() const { return settings_; }
  // The cookie source and quality each probe and download gets, from the current preferences.
  DownloadChoices download_choices();
  // The main window's size and position when it last closed, if kept, and whether it was
  // maximised then (preferences/window_place.h); and keeping them.
  std::optional<preferences::Rect> window_place();
  bool window_maximized();
  void remember_window_place(const preferences::Rect& place, bool maximized = false);

  // From any thread: the row of download id changes state ("queued", "running", "titled",
  // "finished", "exists", "failed", "cancelled", "nofile", "listed": several items, showParts told
  // which); title for "titled".
  void _row_state(long long id, std::string_view state, std::string title = "") const;
  // A call that a newer one with the same key may replace while both wait unsent. Its text is
  // written only if it is sent (on the page's side of the channel), so a flood of reports the
  // page never gets costs their values, not their text. A function the table does not mark
  // replaceable goes as an ordinary call.
  void _js_replaceable(const bridge::PageFunction& fn, std::vector<bridge::ScriptArg> args,
                       long long key) const;
  // From any thread: yt-dlp named one of download id's files (the journal of running downloads
  // keeps the line).
  void _file_named(long long id, std::string_view line) const;
  // yt-dlp named the address download id's item came from: false when that makes it the same as
  // another download running or waiting (download::Registry::resolved).
  bool _resolved_to(long long id, std::string_view address) const;
  // From any thread: a download finished with this file; the page may name it from now on.
  void _file_finished(const DownloadItem& item) const;
  // From any thread: download id failed (its partial files stay while its row stands).
  void _download_failed(long long id) const;

  // From a worker, before the page hears of the finish: item's entry goes on top of the history
  // and to disk, unless yt-dlp found the file already there and the list has its path already.
  // A failed save is told to the page (historyNotSaved); the entry stays for the next save.
  void record_finish(const DownloadItem& item, bool existed) const;

private:
  // Whether the page may open this settled folder: one the user chose, the default, or one of a
  // download.
  bool folder_may_open(const std::string& settled);
  // Throws (with the user's reason) when changes set a cookies file the user did not pick.
  void check_cookies_file(const nlohmann::ordered_json& changes);
  StartResult admit_download(const std::string& url, bool audio, const std::string& outdir,
                             long long part);
  void start_worker(download::StartOrder order);
  // A list's item waits for its moment (download/start_pace.h); false when stopped meanwhile,
  // its row then told it is cancelled.
  bool wait_for_turn(const Settings& settings, const download::StartOrder& order,
                     download::ReportSink& sink);
  void worker_ended(long long id);

  Settings settings_;
  bridge::Desktop& desktop_;
  bridge::PageChannel* channel_ = nullptr;
  std::unique_ptr<download::Registry> registry_;
  std::unique_ptr<download::StartPace> pace_;
  std::unique_ptr<download::Journal> journal_;
  // The paths the page may name (history/known_paths.h); fed from const report routines.
  mutable history::KnownPaths known_;
  // What the page must tell about the partial files a run that was killed left ("" when none).
  std::string leftovers_notice_;
  std::function<void()> close_;
  preferences::Store preferences_;
  // What the page must tell about a history file found damaged this run ("" when none), and such
  // a file that could not be moved aside either (why): it is not saved over.
  mutable std::mutex history_damage_mutex_;
  std::string history_notice_;
  std::string history_unmovable_;
  // Which yt-dlp runs, and what 更新 runs for it (from the last health check).
  mutable std::mutex ytdlp_mutex_;
  std::string ytdlp_now_;
  // The checks running: a download waits for their choice (ytdlp_for_download).
  mutable std::condition_variable_any ytdlp_checked_;
  mutable int health_checks_running_ = 0;
  std::vector<std::string> updater_;
  bool updating_ = false;
  // Shared by the page's operations and the workers' finishes; locks itself.
  std::unique_ptr<history::Store> history_;
  // A file of the history as this run found it or of a finish since: one the page may name (the
  // history's folders: folder_may_open). What the page saves never counts.
  bool knows_file(const std::string& path) const;
};

} // namespace tolvane
