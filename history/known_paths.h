// The files and folders the page may name to the host: the page is treated as if it were hostile,
// so a path it sends is opened, shown or looked at only when the program itself has known it this
// run: the entries of the history it loaded, the downloads finished since the start, the folders
// the user chose (the chooser, the remembered preference) and the default one. One place for the
// rule; the host feeds it where it learns a path (loading the history, a finish, a choice).
#pragma once

#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace tolvane::history {

class KnownPaths {
public:
  // A history list: each entry's "path" (a file) and "folder"; anything else is passed over.
  void add_entries(const nlohmann::ordered_json& items);
  // A finished download's file and its folder (either may be "").
  void add_file(const std::string& path, const std::string& folder);
  void add_folder(const std::string& folder);

  // A cookies.txt the user picked with the file chooser.
  void add_chosen_cookies(const std::string& path);

  bool has_file(const std::string& path) const;
  bool has_folder(const std::string& folder) const;
  bool has_chosen_cookies(const std::string& path) const;

private:
  mutable std::mutex mutex_;
  std::set<std::string> files_;
  std::set<std::string> folders_;
  std::set<std::string> cookies_;
};

} // namespace tolvane::history
