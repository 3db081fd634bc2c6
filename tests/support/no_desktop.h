// A desktop that has nothing to offer: no folder or file is chosen, nothing opens, no
// notification shows. For the tests and figures that run downloads without a user.
#pragma once

#include <functional>
#include <string>

#include "bridge/desktop.h"

namespace tolvane::testing_support {

class NoDesktop final : public bridge::Desktop {
public:
  void pick_folder(const std::string&, std::function<void(std::string)> done) override { done(""); }
  void pick_file(const std::string&, std::function<void(std::string)> done) override { done(""); }
  void open_path(const std::string&) override {}
  void show_item(const std::string&, std::function<void(bool)> done) override { done(false); }
  bool notify(const std::string&, const std::string&) override { return false; }
};

} // namespace tolvane::testing_support
