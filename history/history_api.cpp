// The page's two history operations. A save that fails keeps the previous file and rejects the
// page's call with the reason, so that the user learns the list was not saved; a load that fails
// gives an empty list.
#include "bridge/api.h"

#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "history/history_file.h"

namespace tolvane {

void Api::saveHistory(const nlohmann::ordered_json& items) {
  {
    // Held for the check alone, so the disk write below does not block threads that report or list
    // damage.
    const std::lock_guard lock(damage_mutex_);
    // Filled by loadHistory when a damaged file could not be set aside; saving now would replace
    // the only copy.
    if (!history_unmovable_.empty()) {
      throw std::runtime_error("下载记录文件 " + settings_.history_file + " 已损坏又无法移开（" +
                               history_unmovable_ + "），为免覆盖，不再保存");
    }
  }
  try {
    history::save_history_file(settings_.history_file, items);
  } catch (const std::system_error& e) {
    throw std::runtime_error("无法写入 " + settings_.history_file + "（" + e.code().message() +
                             "）");
  } catch (const std::invalid_argument& e) {
    throw std::runtime_error(std::string("记录无法写成文件：") + e.what());
  }
}

nlohmann::ordered_json Api::loadHistory() {
  const std::string& file = settings_.history_file;
  history::OpenedHistory opened;
  try {
    opened = history::open_history_file(file);
  } catch (const std::exception&) {
    return nlohmann::ordered_json::array();
  }
  // With both fields empty, the file was sound or absent and nothing is reported.
  if (!opened.moved_to.empty()) {
    note_damaged(file, "下载记录文件读不全，原文件已移到 " + opened.moved_to + "，其中读得出的 " +
                           std::to_string(opened.items.size()) + " 条记录已保留");
  } else if (!opened.unmovable.empty()) {
    {
      const std::lock_guard lock(damage_mutex_);
      history_unmovable_ = opened.unmovable;
    }
    note_damaged(file, "下载记录文件 " + file + " 读不全，也无法移开（" + opened.unmovable +
                           "），本次不会保存下载记录，以免覆盖它");
  }
  return std::move(opened.items);
}

void Api::note_damaged(const std::string& file, std::string sentence) {
  const std::lock_guard lock(damage_mutex_);
  // Keyed by file, so a later report on the same file replaces the earlier one.
  damaged_[file] = std::move(sentence);
}

nlohmann::ordered_json Api::damagedFiles() {
  {
    const std::lock_guard lock(preferences_mutex_);
    // Called for its effect, the result being dropped; its lock is released before damage_mutex_
    // is taken, so the two are not nested here.
    preferences();
  }
  const std::lock_guard lock(damage_mutex_);
  nlohmann::ordered_json sentences = nlohmann::ordered_json::array();
  for (const auto& sentence : damaged_) {
    sentences.push_back(sentence);
  }
  return sentences;
}

} // namespace tolvane
