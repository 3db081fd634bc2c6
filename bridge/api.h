// Api: the six operations the page may call, and the internal routines behind them. Each member
// is defined beside the subsystem it belongs to (download/, history/, bridge/).
#pragma once

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/script_call.h"
#include "bridge/types.h"
#include "config/settings.h"

namespace tolvane {

namespace bridge {
class Desktop;
}

class Api {
public:
  Api(Settings settings, bridge::Desktop& desktop);

  // Page-callable operations.
  StartResult download(const std::string& url, bool audio, const std::string& outdir);
  void pickFolder(std::function<void(std::string)> done);
  void openFolder(const std::string& path = "");
  void openFile(const std::string& path);
  void saveHistory(const nlohmann::ordered_json& items);
  nlohmann::ordered_json loadHistory();

  // Internal routines, not reachable from the page.
  static void _js(std::string_view fn, std::initializer_list<bridge::ScriptArg> args);
  static void _progress(ScriptNumber pct, std::string phase, std::string detail = "",
                        std::string speed = "", std::string eta = "");
  static void _progress(const ProgressReport& report);
  // Runs one download to its end on the calling thread; download() starts it on a thread of its
  // own. Takes the settings by value: it may outlive everything but the page channel.
  static void _worker(Settings settings, std::string address, std::string outdir, bool audio);
  static std::optional<std::string> _resolve(std::string_view text, std::string_view site_host);

  const Settings& settings() const { return settings_; }

private:
  Settings settings_;
  bridge::Desktop& desktop_;
};

} // namespace tolvane
