// The page's history operations onto history/. A save that fails keeps the previous file and
// rejects the page's call with the reason, so that the user learns the list was not saved. A
// damaged file is moved aside and what it still holds comes back (history::open_history_file);
// one that could not be moved is never saved over.
#include <mutex>
#include <stdexcept>
#include <string>

#include "bridge/api.h"
#include "history/history_file.h"

namespace tolvane {

void Api::saveHistory(const nlohmann::ordered_json& items) {
  {
    const std::lock_guard lock(history_damage_mutex_);
    if (!history_unmovable_.empty()) {
      throw std::runtime_error("下载记录文件 " + settings_.history_file + " 已损坏又无法移开（" +
                               history_unmovable_ + "），为免覆盖，不再保存");
    }
  }
  history::save_history_for_user(settings_.history_file, items);
}

nlohmann::ordered_json Api::loadHistory() {
  const std::string& file = settings_.history_file;
  history::OpenedHistory opened;
  try {
    opened = history::open_history_file(file);
  } catch (const std::exception&) {
    return nlohmann::ordered_json::array();
  }
  const std::lock_guard lock(history_damage_mutex_);
  if (!opened.moved_to.empty()) {
    history_notice_ = "下载记录文件读不全，原文件已移到 " + opened.moved_to + "，其中读得出的 " +
                      std::to_string(opened.items.size()) + " 条记录已保留";
  } else if (!opened.unmovable.empty()) {
    history_unmovable_ = opened.unmovable;
    history_notice_ = "下载记录文件 " + file + " 读不全，也无法移开（" + opened.unmovable +
                      "），本次不会保存下载记录，以免覆盖它";
  }
  known_.add_entries(opened.items);
  return std::move(opened.items);
}

nlohmann::ordered_json Api::damagedFiles() {
  nlohmann::ordered_json sentences = nlohmann::ordered_json::array();
  {
    const std::lock_guard lock(history_damage_mutex_);
    if (!history_notice_.empty()) {
      sentences.push_back(history_notice_);
    }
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
