// The history operations onto history::Store, which the host owns: the page's changes (clear,
// undo, removal, a whole list) and the workers' finishes. A save that fails keeps the previous
// file and rejects the page's call with the reason, so that the user learns the list was not
// saved. A damaged file is moved aside and what it still holds comes back
// (history::open_history_file); one that could not be moved is never saved over.
#include <algorithm>
#include <exception>
#include <string>

#include "bridge/api.h"
#include "bridge/page_start.h"
#include "download/report_texts.h"
#include "history/history_file.h"
#include "history/history_store.h"

namespace tolvane {

bool Api::knows_file(const std::string& path) const {
  if (known_.has_file(path)) {
    return true;
  }
  try {
    return history_->knows_file(path);
  } catch (const std::exception&) {
    return false;
  }
}

void Api::read_history_ahead() {
  history_->read_ahead();
}

std::string Api::historyRows(std::size_t from, std::size_t count, const std::string& query) {
  return history_->rows(from, std::min(count, max_history_rows), query);
}

void Api::saveHistory(const nlohmann::ordered_json& items) {
  history_->replace(items);
}

std::size_t Api::clearHistory() {
  return history_->clear();
}

std::size_t Api::undoClearHistory() {
  return history_->undo_clear();
}

bool Api::removeHistoryEntry(const std::string& path) {
  return history_->remove(path);
}

std::string Api::start_history_script() {
  // From the file's beginning, while the whole file is still being read and checked: what the
  // check finds later reaches the page when it asks for its rows.
  if (auto head = history::read_history_head(settings_.history_file, bridge::start_history_rows)) {
    return bridge::start_history_script(head->top, head->total, bridge::start_history_rows);
  }
  try {
    auto [top, total] = history_->head(bridge::start_history_rows);
    return bridge::start_history_script(top, total, bridge::start_history_rows);
  } catch (const std::exception&) {
    return bridge::start_history_script(nlohmann::ordered_json::array());
  }
}

std::string Api::history_text() {
  try {
    return history_->text();
  } catch (const std::exception&) {
    return "[]";
  }
}

nlohmann::ordered_json Api::loadHistory() {
  try {
    return history_->list();
  } catch (const std::exception&) {
    return nlohmann::ordered_json::array();
  }
}

void Api::record_finish(const DownloadItem& item, bool existed) const {
  try {
    if (existed && history_->has_path(item.path)) {
      return;
    }
    history_->add(history::finished_entry(item.file, item.size, item.time, item.folder, item.path,
                                          download::local_day_text()));
  } catch (const std::exception& e) {
    _js(bridge::page::historyNotSaved, {std::string(e.what())});
  }
}

nlohmann::ordered_json Api::damagedFiles() {
  nlohmann::ordered_json sentences = nlohmann::ordered_json::array();
  try {
    const history::Store::Opening opened = history_->opening();
    if (!opened.moved_to.empty()) {
      sentences.push_back("下载记录文件读不全，原文件已移到 " + opened.moved_to +
                          "，其中读得出的 " + std::to_string(opened.entries) + " 条记录已保留");
    } else if (!opened.unmovable.empty()) {
      sentences.push_back("下载记录文件 " + settings_.history_file + " 读不全，也无法移开（" +
                          opened.unmovable + "），本次不会保存下载记录，以免覆盖它");
    }
  } catch (const std::exception&) {
    // The list could not be read at all: loadHistory has answered an empty one.
  }
  if (std::string notice = preferences_.damage_notice(); !notice.empty()) {
    sentences.push_back(std::move(notice));
  }
  if (!leftovers_notice_.empty()) {
    sentences.push_back(leftovers_notice_);
  }
  return sentences;
}

} // namespace tolvane
