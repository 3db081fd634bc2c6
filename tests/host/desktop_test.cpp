// The desktop operations with the real GTK folder chooser and GIO's default handlers. The handlers
// come from a private XDG data and config folder, where one recording .desktop entry is the
// default for folders, MP4 and MP3, so every "open" is written down instead of shown.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/desktop_gtk.h"
#include "host_harness.h"
#include "live_processes.h"

namespace tolvane::testing_host {
namespace {

fs::path xdg_root() {
  static const fs::path root =
      fs::temp_directory_path() / ("tolvane-xdg-" + std::to_string(::getpid()));
  return root;
}

fs::path record_file() {
  return xdg_root() / "opened.txt";
}

// GIO reads these once, so they are set before main() runs.
const bool xdg_ready = [] {
  const fs::path root = xdg_root();
  fs::remove_all(root);
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  fs::create_directories(root / "share");
  // The system's MIME database, settings schemas and icons, but none of its handlers.
  for (const char* shared : {"mime", "glib-2.0", "icons", "themes"}) {
    if (fs::exists(fs::path("/usr/share") / shared)) {
      fs::create_directory_symlink(fs::path("/usr/share") / shared, root / "share" / shared);
    }
  }

  const fs::path recorder = root / "recorder.sh";
  std::ofstream(recorder) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '"
                          << record_file().string() << "'; done\n";
  fs::permissions(recorder, fs::perms::owner_all);
  std::ofstream(root / "data" / "applications" / "recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
      << " %u\nMimeType=inode/directory;video/mp4;audio/mpeg;\n";
  std::ofstream(root / "config" / "mimeapps.list")
      << "[Default Applications]\ninode/directory=recorder.desktop\nvideo/mp4=recorder.desktop\n"
         "audio/mpeg=recorder.desktop\n";
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root / "share").c_str(), 1);
  setenv("GSETTINGS_BACKEND", "memory", 1); // the chooser keeps its settings to itself
  return true;
}();

// What the handler was asked to open: GIO hands local files over as paths.
std::vector<std::string> opened_paths() {
  std::vector<std::string> lines;
  std::ifstream in(record_file());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Whether a handler started for an open still runs (it may still write).
bool recorder_running() {
  const std::string recorder = (xdg_root() / "recorder.sh").string();
  const auto processes = live_processes();
  return std::any_of(processes.begin(), processes.end(), [&](const LiveProcess& process) {
    return process.cmdline.find(recorder) != std::string::npos;
  });
}

class DesktopTest : public HostTest {
protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_TRUE(xdg_ready);
    fs::remove(record_file());
    api_ = std::make_unique<Api>(settings(), gtk_desktop_);
  }

  // The handler runs as its own process; wait until it has written `count` lines.
  std::vector<std::string> wait_for_opened(std::size_t count) {
    spin_until([&] { return opened_paths().size() >= count; }, std::chrono::seconds(20));
    return opened_paths();
  }

  GtkFileChooser* open_chooser() {
    GtkFileChooser* found = nullptr;
    spin_until([&] {
      GList* windows = gtk_window_list_toplevels();
      for (GList* l = windows; l != nullptr; l = l->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
          found = GTK_FILE_CHOOSER(l->data);
        }
      }
      g_list_free(windows);
      return found != nullptr;
    });
    return found;
  }

  app::GtkDesktop gtk_desktop_;
};

// Only the default folder and the folders the user chose are opened, and none is created: a
// download alone makes a folder.
TEST_F(DesktopTest, OpenFolderOpensTheFoldersTheUserChoseAndCreatesNone) {
  const fs::path remembered = dir_ / "记住的 文件夹";
  fs::create_directories(remembered);
  fs::create_directories(dir_ / "别的");
  api_->savePreferences({{"folder", remembered.string()}});
  EXPECT_THROW(api_->openFolder(""), std::runtime_error); // the default is not there yet
  EXPECT_FALSE(fs::exists(dir_ / "out"));
  fs::create_directories(dir_ / "out");
  struct Case {
    std::string given;
    fs::path expected; // empty: refused
  };
  const std::vector<Case> cases = {
      {"", dir_ / "out"},                              // blank means the default folder
      {" \u3000\t", dir_ / "out"},                     // so does white space
      {"  " + remembered.string() + "  ", remembered}, // the remembered one, trimmed
      {(dir_ / "别的").string(), {}},                  // there, but never chosen
      {(dir_ / "新建" / "a b" / "c").string(), {}},    // missing and never chosen
      {(dir_ / "out" / ".." / "别的").string(), {}},   // not the default by its name
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    if (c.expected.empty()) {
      EXPECT_THROW(api_->openFolder(c.given), std::runtime_error) << c.given;
      continue;
    }
    api_->openFolder(c.given);
    const auto paths = wait_for_opened(++count);
    ASSERT_EQ(paths.size(), count);
    EXPECT_EQ(paths.back(), c.expected.string()) << "given '" << c.given << "'";
  }
  EXPECT_FALSE(fs::exists(dir_ / "新建"));
  EXPECT_EQ(opened_paths().size(), count);
}

TEST_F(DesktopTest, OpenFileOpensWhatExistsAndNothingElse) {
  const fs::path video = dir_ / "第一集 [1].mp4";
  const fs::path sound = dir_ / "b.mp3";
  std::ofstream(video) << "x";
  std::ofstream(sound) << "x";
  const fs::path stranger = dir_ / "not-in-history.mp4";
  std::ofstream(stranger) << "x";
  std::ofstream(settings().history_file)
      << nlohmann::json::array({{{"path", video.string()}, {"folder", dir_.string()}},
                                {{"path", sound.string()}, {"folder", dir_.string()}}})
             .dump();
  api_->loadHistory();
  // A file the history does not hold is refused, there or not.
  EXPECT_THROW(api_->openFile(stranger.string()), std::runtime_error);
  api_->openFile(video.string());
  api_->openFile(sound.string());
  EXPECT_EQ(wait_for_opened(2), (std::vector<std::string>{video.string(), sound.string()}));

  fs::remove(video);
  api_->openFile(video.string());                       // deleted since it finished
  EXPECT_THROW(api_->openFile(""), std::runtime_error); // empty
  EXPECT_THROW(api_->openFile(sound.string() + " "), std::runtime_error); // not the history's
  // A handler is started before its open returns, so once the next file's has written and none
  // runs any more, anything the three above opened would be written down.
  api_->openFile(sound.string());
  ASSERT_TRUE(spin_until([] { return opened_paths().size() >= 3 && !recorder_running(); },
                         std::chrono::seconds(20)));
  EXPECT_EQ(opened_paths(),
            (std::vector<std::string>{video.string(), sound.string(), sound.string()}));
}

TEST_F(DesktopTest, ShellFailureReachesThePageAsAnError) {
  const fs::path odd = dir_ / "notes.tolvane-unknown";
  std::ofstream(odd) << "nobody handles this";
  std::ofstream(settings().history_file)
      << nlohmann::json::array({{{"path", odd.string()}, {"folder", dir_.string()}}}).dump();
  api_->loadHistory();
  EXPECT_THROW(api_->openFile(odd.string()), std::runtime_error);

  window_ = std::make_unique<app::MainWindow>(
      *api_, app::WindowOptions{std::string(TOLVANE_BINARY_DIR) + "/ui.html", ""});
  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view()); }));
  const ScriptResult r = run_in_page(view(), "return await window.api.openFile(" +
                                                 nlohmann::json(odd.string()).dump() + ");");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("无法打开"), std::string::npos) << r.error;
}

TEST_F(DesktopTest, ShellFailureIsToldInChinese) {
  const fs::path odd = dir_ / "notes.tolvane-unknown";
  std::ofstream(odd) << "nobody handles this";
  std::ofstream(settings().history_file)
      << nlohmann::json::array({{{"path", odd.string()}, {"folder", dir_.string()}}}).dump();
  api_->loadHistory();
  try {
    api_->openFile(odd.string());
    ADD_FAILURE() << "opened a file that nothing handles";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "无法打开 " + odd.string() + "：系统里没有能打开这种文件的程序");
  }
}

TEST(GioErrorTextTest, CommonCodesInChineseTheRestWithTheirEnglishBehindDetails) {
  struct Case {
    GQuark domain;
    int code;
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "找不到这个文件或文件夹（可能已被移动或删除）"},
           {G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "没有访问它的权限"},
           {G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "系统里没有能打开这种文件的程序"},
           {G_IO_ERROR, G_IO_ERROR_NO_SPACE, "磁盘空间不足"},
           {G_IO_ERROR, G_IO_ERROR_READ_ONLY, "它在只读的磁盘上"},
           {G_IO_ERROR, G_IO_ERROR_FAILED, "系统出错（详细信息：English words）"},
           {G_FILE_ERROR, G_FILE_ERROR_NOENT, "系统出错（详细信息：English words）"},
       }) {
    GError* error = g_error_new_literal(c.domain, c.code, "English words");
    EXPECT_EQ(app::gio_error_text(error), c.said) << c.code;
    g_error_free(error);
  }
}

TEST_F(DesktopTest, FolderCreationFailureIsAnError) {
  const fs::path file = dir_ / "plain-file";
  std::ofstream(file) << "x";
  EXPECT_THROW(api_->openFolder((file / "sub").string()), std::runtime_error);
}

TEST_F(DesktopTest, ChooserCancelGivesEmptyAndChoosingGivesThePath) {
  fs::create_directories(dir_ / "out");
  const fs::path target = dir_ / "目标 文件夹";
  fs::create_directories(target);

  std::optional<std::string> answer;
  api_->pickFolder("", [&](std::string folder) { answer = std::move(folder); });
  GtkFileChooser* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  char* start = nullptr;
  spin_until([&] { return (start = gtk_file_chooser_get_current_folder(chooser)) != nullptr; });
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(fs::path(start), dir_ / "out"); // starts in the default folder
  g_free(start);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, "");

  answer.reset();
  api_->pickFolder("", [&](std::string folder) { answer = std::move(folder); });
  chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  gtk_file_chooser_select_filename(chooser, target.c_str());
  spin_until([&] {
    char* name = gtk_file_chooser_get_filename(chooser);
    const bool ready = name != nullptr && fs::path(name) == target;
    g_free(name);
    return ready;
  });
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(spin_until([&] { return answer.has_value(); }));
  EXPECT_EQ(*answer, target.string());
}

TEST_F(DesktopTest, PageStaysResponsiveWhileTheChooserIsOpen) {
  window_ = std::make_unique<app::MainWindow>(
      *api_, app::WindowOptions{std::string(TOLVANE_BINARY_DIR) + "/ui.html", ""});
  gtk_desktop_.set_parent(window_->window());
  ASSERT_TRUE(spin_until([&] { return !webkit_web_view_is_loading(view()); }));
  ASSERT_TRUE(run_in_page(view(), "window.__picked = window.api.pickFolder(); return 1;").ok);
  GtkFileChooser* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  // The page answers while the dialog is up.
  EXPECT_EQ(run_in_page(view(), "return 6 * 7;").json, "42");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(run_in_page(view(), "return await window.__picked;").json, "\"\"");
}

} // namespace
} // namespace tolvane::testing_host
