/*
 * Carries calls from the page to the Api. A lookup by name gives a table entry whose handler first
 * limits the number of arguments, then reads them by position, calls the Api and hands the result
 * to reply. A throw on the way leaves reply uncalled, and that is how a call is rejected; handlers
 * whose Api call takes a callback reply from inside it. The handlers share no state of their own,
 * so whatever a callback needs later is copied into it.
 */
#include "bridge/page_operations.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "bridge/api.h"

namespace tolvane::bridge {

namespace {

using Json = nlohmann::ordered_json;

// Wraps a value as a successful Outcome with an empty error; operations with nothing to return
// pass nullptr, which becomes JSON null. Outcome's fourth member keeps its default here, so the
// two history readers that fill it build their Outcome themselves.
void answer(const Reply& reply, Json value) {
  reply(Outcome{true, std::move(value), {}});
}

// A refused start is still a successful reply: the refusal travels inside the value as ok false,
// and only a throw rejects the call. With ok false, msg "m" and field "url" the page gets
// {"ok":false,"msg":"m","field":"url"}, without an id; a started download has its id.
Json start_result_json(const StartResult& r) {
  Json out = Json::object();
  out["ok"] = r.ok;
  out["msg"] = r.msg;
  if (r.ok) {
    out["id"] = r.id;
  }
  if (!r.field.empty()) {
    out["field"] = r.field;
  }
  return out;
}

// Every argument is read before the Api is called, so a bad one rejects the call with nothing
// started.
void download(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(3);
  const std::string url = args.string_at(0, "url");
  const bool audio = truth_value(args.at(1, "audio"));
  const std::string outdir = args.string_at(2, "outdir");
  answer(reply, start_result_json(api.download(url, audio, outdir)));
}

void download_part(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(4);
  const std::string url = args.string_at(0, "url");
  const bool audio = truth_value(args.at(1, "audio"));
  const std::string outdir = args.string_at(2, "outdir");
  const long long part = args.whole_number_at(3, "part");
  answer(reply, start_result_json(api.downloadPart(url, audio, outdir, part)));
}

// The callback copies reply instead of keeping the reference, which need not outlive this handler,
// while the chooser's answer can come after it has returned.
void pick_folder(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  // The folder typed in the page, where the chooser starts; omitted or null means none.
  const bool given = args.has(0) && !args.at(0, "typed").is_null();
  // The chooser answers later, on the main loop.
  api.pickFolder(given ? args.string_at(0, "typed") : std::string(),
                 [reply](std::string folder) { answer(reply, Json(std::move(folder))); });
}

void open_folder(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  // An omitted path, or null, means the default folder.
  const bool given = args.has(0) && !args.at(0, "path").is_null();
  // Omitted and null both arrive at the Api as an empty string. The has test above comes first, so
  // at is not asked for an argument that was not sent.
  api.openFolder(given ? args.string_at(0, "path") : std::string());
  // Reached only when openFolder has returned normally; if it throws, the page gets the rejection
  // and not this null.
  answer(reply, nullptr);
}

void open_file(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  api.openFile(args.string_at(0, "path"));
  answer(reply, nullptr);
}

void show_item(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(2);
  const std::string path = args.string_at(0, "path");
  const std::string folder =
      args.has(1) && !args.at(1, "folder").is_null() ? args.string_at(1, "folder") : std::string();
  // The callback's string is the error text, and an empty one means success.
  api.showItem(path, folder, [reply](std::string error) {
    if (error.empty()) {
      answer(reply, nullptr);
    } else {
      // The failure goes through reply because a throw from a callback that runs after the handler
      // has returned could no longer reject the call.
      reply(Outcome{false, nullptr, std::move(error)});
    }
  });
}

void existing_paths(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  const Json& paths = args.at(0, "paths");
  // Only the outer type is checked here; the elements go to existingPaths as the page sent them.
  if (!paths.is_array()) {
    throw BadCall("existingPaths: argument 'paths' must be a list");
  }
  answer(reply, api.existingPaths(paths));
}

void notify(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(2);
  const std::string title = args.string_at(0, "title");
  // Only an omitted body becomes empty. Unlike the optional paths above, an explicit null is not
  // singled out and goes to string_at.
  const std::string body = args.has(1) ? args.string_at(1, "body") : std::string();
  answer(reply, api.notify(title, body));
}

void save_history(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  api.saveHistory(args.at(0, "items"));
  answer(reply, nullptr);
}

void load_history(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  // The history goes in Outcome's fourth member, with the JSON value left null, so it is not
  // turned into a Json here.
  reply(Outcome{true, nullptr, {}, api.history_text()});
}

// historyRows(from, count, query): the rows from the one at from on, count at most, of the
// entries whose file name holds query (lower-cased; "" for all).
void history_rows(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(3);
  const long long from = args.whole_number_at(0, "from");
  const long long count = args.whole_number_at(1, "count");
  // Must come before the casts below: -1 as a std::size_t would become the largest value the type
  // holds. Zero passes for both.
  if (from < 0 || count < 0) {
    throw BadCall("historyRows: 'from' and 'count' must not be negative");
  }
  const std::string query = args.has(2) ? args.string_at(2, "query") : std::string();
  reply(Outcome{
      true,
      nullptr,
      {},
      api.historyRows(static_cast<std::size_t>(from), static_cast<std::size_t>(count), query)});
}

void clear_history(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  answer(reply, api.clearHistory());
}

void undo_clear_history(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  answer(reply, api.undoClearHistory());
}

void remove_history_entry(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  answer(reply, api.removeHistoryEntry(args.string_at(0, "path")));
}

void damaged_files(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  answer(reply, api.damagedFiles());
}

void cancel(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  // Shares the shape of a download's start, so the page reads ok and msg in the same way for both.
  answer(reply, start_result_json(api.cancel(args.whole_number_at(0, "id"))));
}

void dismiss(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  api.dismiss(args.whole_number_at(0, "id"));
  answer(reply, nullptr);
}

void set_max_parallel(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  // The page is told the value setMaxParallel returns, not the number it sent.
  answer(reply, Json(api.setMaxParallel(args.whole_number_at(0, "n"))));
}

void quit(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  api.quit();
  answer(reply, nullptr);
}

void close_window(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  // Answered before the window is closed, the reverse of quit: afterwards there may be no page
  // left to receive the answer.
  answer(reply, nullptr);
  api.closeWindow();
}

void load_preferences(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  answer(reply, api.loadPreferences());
}

void save_preferences(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(1);
  api.savePreferences(args.at(0, "preferences"));
  answer(reply, nullptr);
}

void pick_cookies_file(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  api.pickCookiesFile([reply](std::string file) { answer(reply, Json(std::move(file))); });
}

void check_health(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  // Answers at once; the outcome arrives later as showHealth(version, warning, fix).
  api.checkHealth();
  answer(reply, nullptr);
}

void update_ytdlp(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  // Answers at once; the progress and outcome arrive as showUpdate(state, text, raw).
  api.updateYtdlp();
  answer(reply, nullptr);
}

void pick_ytdlp_file(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  api.pickYtdlpFile([reply](std::string file) { answer(reply, Json(std::move(file))); });
}

void use_automatic_ytdlp(Api& api, const CallArgs& args, const Reply& reply) {
  args.expect_at_most(0);
  api.useAutomaticYtdlp();
  answer(reply, nullptr);
}

// The names are matched exactly as spelled here, and the array's size follows from its entries. A
// name entered twice would always reach its first handler, since the search runs from the front.
constexpr std::array operations{
    PageOperation{"download", download},
    PageOperation{"pickFolder", pick_folder},
    PageOperation{"openFolder", open_folder},
    PageOperation{"openFile", open_file},
    PageOperation{"saveHistory", save_history},
    PageOperation{"loadHistory", load_history},
    PageOperation{"historyRows", history_rows},
    PageOperation{"damagedFiles", damaged_files},
    PageOperation{"clearHistory", clear_history},
    PageOperation{"undoClearHistory", undo_clear_history},
    PageOperation{"removeHistoryEntry", remove_history_entry},
    PageOperation{"cancel", cancel},
    PageOperation{"dismiss", dismiss},
    PageOperation{"setMaxParallel", set_max_parallel},
    PageOperation{"showItem", show_item},
    PageOperation{"existingPaths", existing_paths},
    PageOperation{"notify", notify},
    PageOperation{"loadPreferences", load_preferences},
    PageOperation{"savePreferences", save_preferences},
    PageOperation{"pickCookiesFile", pick_cookies_file},
    PageOperation{"checkHealth", check_health},
    PageOperation{"updateYtdlp", update_ytdlp},
    PageOperation{"pickYtdlpFile", pick_ytdlp_file},
    PageOperation{"useAutomaticYtdlp", use_automatic_ytdlp},
    PageOperation{"downloadPart", download_part},
    // The quit's two steps last: the page's tests call the table in order, and these end it.
    PageOperation{"quit", quit},
    PageOperation{"closeWindow", close_window},
};

} // namespace

// The span looks into a table with static storage, so it stays valid for the whole run.
std::span<const PageOperation> page_operations() {
  return operations;
}

const PageOperation* find_page_operation(std::string_view name) {
  const auto found = std::find_if(operations.begin(), operations.end(),
                                  [name](const PageOperation& op) { return op.name == name; });
  // The pointer refers to the table's own entry: callers may keep it and must not free it.
  // "openFile" finds its entry, while "openfile" or an empty name gives nullptr, which the caller
  // has to test before using run.
  return found == operations.end() ? nullptr : &*found;
}

} // namespace tolvane::bridge
