// 打开文件夹 through the real GtkDesktop on a private session bus: the file manager's ShowItems
// gets the file, and without a file manager on the bus the answer is "not shown" (the Api then
// opens the folder).
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "app/desktop_gtk.h"
#include "host_harness.h"
#include "private_bus.h"

namespace tolvane::testing_host {
namespace {

// The bus is started before main: GIO connects to the session bus once, on first use.
testing_bus::PrivateBus& bus() {
  static testing_bus::PrivateBus instance;
  return instance;
}
const bool bus_started = bus().up();

class ShowItemsTest : public HostTest {
protected:
  std::optional<bool> show(const fs::path& file) {
    std::optional<bool> shown;
    desktop_.show_item(file.string(), [&](bool ok) { shown = ok; });
    spin_until([&] { return shown.has_value(); });
    return shown;
  }
  app::GtkDesktop desktop_;
};

TEST_F(ShowItemsTest, TheFileManagerIsAskedToShowTheFileElseTheAnswerIsNo) {
  ASSERT_TRUE(bus_started) << "no dbus-daemon";
  const fs::path file = dir_ / "第一集 [1].mp4";
  std::ofstream(file) << "x";

  EXPECT_EQ(show(file), std::optional<bool>(false)) << "no file manager on the bus";

  const fs::path record = dir_ / "shown.jsonl";
  const testing_bus::RecordingService file_manager(record.string(), "--file-manager");
  ASSERT_TRUE(file_manager.up());
  EXPECT_EQ(show(file), std::optional<bool>(true));
  std::ifstream in(record);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const auto call = nlohmann::json::parse(line);
  EXPECT_EQ(call["method"], "ShowItems");
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  EXPECT_EQ(call["uris"], nlohmann::json::array({uri}));
  g_free(uri);
}

} // namespace
} // namespace tolvane::testing_host
