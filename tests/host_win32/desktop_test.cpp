// The Windows desktop operations with the real shell: the system's folder chooser, answered by
// pressing its buttons as a user would, and ShellExecuteExW with a handler of the test's own for
// a file type of the test's own (registered for this user while the test runs). What wine cannot
// show (Explorer with a file selected, the taskbar's flashing, the balloon) is seen in what the
// desktop hands the shell's calls (ShellCalls).
#include "app/desktop_win32.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "os/utf16_win32.h"
#include "support/temp_dir.h"
#include "support/test_os.h"
#include "text/path_utf8.h"

namespace tolvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;

// A visible dialog of this process, or none.
HWND shown_dialog() {
  struct Search {
    DWORD process = ::GetCurrentProcessId();
    HWND found = nullptr;
  } search;
  ::EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t name[16] = {};
        ::GetClassNameW(window, name, 16);
        if (owner == s->process && ::IsWindowVisible(window) && std::wstring(name) == L"#32770") {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The chooser's field for a name: wine's has its edit as edt1, Windows' its combo box cmb13.
HWND name_field(HWND dialog) {
  if (const HWND edit = ::GetDlgItem(dialog, 1152)) {
    return edit;
  }
  return ::FindWindowExW(::GetDlgItem(dialog, 1148), nullptr, L"Edit", nullptr);
}

// Answers the chooser from another thread once it shows, as the user would: types a name into
// its name field (relative names are read in the folder the chooser shows) and presses a
// button, again until the chooser is gone. If it will not go, Cancel ends it, and answered() is
// false.
class ChooserAnswer {
public:
  ChooserAnswer(std::wstring name, int button)
      : thread_([this, name = std::move(name), button] { answer(name, button); }) {}
  ChooserAnswer(const ChooserAnswer&) = delete;
  ChooserAnswer& operator=(const ChooserAnswer&) = delete;
  ~ChooserAnswer() {
    closed_ = true;
    thread_.join();
  }
  bool answered() const { return answered_; }
  void chooser_closed() { closed_ = true; }

private:
  void answer(const std::wstring& name, int button) {
    for (int i = 0; i < 300 && !closed_; ++i) {
      std::this_thread::sleep_for(100ms);
      const HWND dialog = shown_dialog();
      if (dialog == nullptr) {
        continue;
      }
      const bool giving_up = i >= 250;
      if (!name.empty() && !giving_up) {
        ::SendMessageW(name_field(dialog), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
      }
      const int pressed = giving_up ? IDCANCEL : button;
      ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(pressed, BN_CLICKED),
                     reinterpret_cast<LPARAM>(::GetDlgItem(dialog, pressed)));
      answered_ = !giving_up;
    }
  }

  std::atomic<bool> closed_{false};
  std::atomic<bool> answered_{false};
  std::thread thread_;
};

struct ChooserCase {
  const char* name;
  std::string typed; // into the chooser's name field
  int button;
  // What done receives, given the start folder.
  std::function<std::string(const std::string& start)> expected;
};

void PrintTo(const ChooserCase& c, std::ostream* os) {
  *os << c.name;
}

class FolderChooserTest : public testing::TestWithParam<ChooserCase> {};

// The chooser opens in the folder it is given (a name typed there is that folder's) and hands
// back the folder the user takes, or "" when the user cancels.
TEST_P(FolderChooserTest, AnswersAsTheUserDid) {
  const ChooserCase& c = GetParam();
  TempDir dir;
  const std::string start = dir.utf8("默认 文件夹 B站下载");
  fs::create_directories(text::path_from_utf8(start) / text::path_from_utf8("子文件夹 a"));
  Win32Desktop desktop;
  std::optional<std::string> chosen;
  {
    ChooserAnswer user(os::widen(c.typed), c.button);
    desktop.pick_folder(start, [&](std::string path) { chosen = std::move(path); });
    user.chooser_closed();
    EXPECT_TRUE(user.answered()) << "the chooser did not close when answered";
  }
  ASSERT_TRUE(chosen.has_value()) << "done was not called";
  EXPECT_EQ(*chosen, c.expected(start));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderChooserTest,
    testing::Values(ChooserCase{"takes_a_folder_in_the_start_folder", "子文件夹 a", IDOK,
                                [](const std::string& start) { return start + "\\子文件夹 a"; }},
                    ChooserCase{"cancelled", "", IDCANCEL,
                                [](const std::string&) { return std::string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A file type whose default action runs the test child, which leaves "<the file>.opened" beside
// the file it was given. Registered through HKEY_CLASSES_ROOT (for this user alone where the user
// may not write the machine's part), and removed again.
class RecordingFileType {
public:
  static constexpr const wchar_t* extension_key = L".tolvanetest";
  static constexpr const wchar_t* type_key = L"Tolvane.TestFile";

  RecordingFileType() {
    set(extension_key, L"Tolvane.TestFile");
    const std::wstring child = os::widen(testing_support::test_child_program());
    set(std::wstring(type_key) + L"\\shell\\open\\command",
        L"\"" + child + L"\" touch \"%1.opened\"");
  }
  RecordingFileType(const RecordingFileType&) = delete;
  RecordingFileType& operator=(const RecordingFileType&) = delete;
  ~RecordingFileType() {
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, extension_key);
    ::RegDeleteTreeW(HKEY_CLASSES_ROOT, type_key);
  }

private:
  static void set(const std::wstring& key, const std::wstring& value) {
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    if (::RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, value.c_str(), bytes) !=
        ERROR_SUCCESS) {
      throw std::runtime_error("cannot register the test's file type");
    }
  }
};

bool appears_soon(const fs::path& path) {
  for (int i = 0; i < 600 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  return fs::exists(path);
}

// The path reaches the handler as it is: spaces, Chinese and all.
TEST(OpenPathTest, RunsTheDefaultActionOfTheFilesType) {
  const RecordingFileType file_type;
  TempDir dir;
  const std::string file = dir.utf8("下载的 视频 1.tolvanetest");
  std::ofstream(text::path_from_utf8(file)) << "x";
  Win32Desktop().open_path(file);
  EXPECT_TRUE(appears_soon(text::path_from_utf8(file + ".opened")));
}

struct RefusedCase {
  const char* name;
  // Lays out the path to open in the folder.
  std::function<std::string(const TempDir&)> path;
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
  *os << c.name;
}

class OpenPathRefusedTest : public testing::TestWithParam<RefusedCase> {};

// The page shows the shell's reason: in the system's language, as UTF-8, on one line, with the
// file it names filled in.
TEST_P(OpenPathRefusedTest, IsAReadableError) {
  TempDir dir;
  const std::string path = GetParam().path(dir);
  try {
    Win32Desktop().open_path(path);
    ADD_FAILURE() << "opened " << path;
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    const std::string prefix = "无法打开 " + path + ": ";
    ASSERT_TRUE(what.starts_with(prefix)) << what;
    const std::string reason = what.substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    EXPECT_EQ(reason.find("%1"), std::string::npos) << reason;
    EXPECT_NO_THROW(nlohmann::json(reason).dump()) << "not UTF-8: " << reason;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenPathRefusedTest,
    testing::Values(RefusedCase{"missing",
                                [](const TempDir& dir) { return dir.utf8("不存在的 文件.mp4"); }},
                    RefusedCase{"type_no_program_opens",
                                [](const TempDir& dir) {
                                  const std::string file = dir.utf8("无人认领 的.tolvane-none");
                                  std::ofstream(text::path_from_utf8(file)) << "x";
                                  return file;
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// --- what the shell is handed ------------------------------------------------------------

struct ShellRecord {
  HRESULT selection_answer = S_OK;
  std::vector<std::string> selected; // the folder item's path, as the shell reads it back
  std::vector<FLASHWINFO> flashes;
  std::vector<std::pair<DWORD, NOTIFYICONDATAW>> icons; // message, data
};

ShellRecord& shell_record() {
  static ShellRecord record;
  return record;
}

HRESULT WINAPI record_selection(PCIDLIST_ABSOLUTE item, UINT, PCUITEMID_CHILD_ARRAY, DWORD) {
  wchar_t path[MAX_PATH] = {};
  shell_record().selected.push_back(::SHGetPathFromIDListW(item, path) ? os::narrow(path) : "?");
  return shell_record().selection_answer;
}

BOOL WINAPI record_flash(PFLASHWINFO info) {
  shell_record().flashes.push_back(*info);
  return TRUE;
}

BOOL WINAPI record_icon(DWORD message, PNOTIFYICONDATAW data) {
  shell_record().icons.emplace_back(message, *data);
  return TRUE;
}

constexpr ShellCalls recorders{record_selection, record_flash, record_icon};

// Explorer is handed the file itself (an item made from its path, Chinese and spaces kept);
// done says whether Explorer took it, and a missing file asks nothing of it (the page then opens
// the folder).
TEST(ShowItemTest, HandsExplorerTheFileAndSaysWhetherItShowedIt) {
  struct Case {
    const char* name;
    bool exists;
    HRESULT answer;
    bool shown;
  };
  const Case cases[] = {
      {"shown", true, S_OK, true},
      {"refused by the shell", true, E_FAIL, false},
      {"no such file", false, S_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string file = dir.utf8("下载的 视频 1.mp4");
    if (c.exists) {
      std::ofstream(text::path_from_utf8(file)) << "x";
    }
    shell_record() = ShellRecord{};
    shell_record().selection_answer = c.answer;
    std::optional<bool> shown;
    Win32Desktop(recorders).show_item(file, [&](bool ok) { shown = ok; });
    ASSERT_TRUE(shown.has_value()) << "done was not called";
    EXPECT_EQ(*shown, c.shown);
    EXPECT_EQ(shell_record().selected,
              c.exists ? std::vector<std::string>{file} : std::vector<std::string>{});
  }
}

// A top-level window of the test's own, as the program's main window is to the desktop.
class OwnerWindow {
public:
  OwnerWindow()
      : window_(::CreateWindowExW(0, L"STATIC", L"Tolvane", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                  nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr)) {}
  OwnerWindow(const OwnerWindow&) = delete;
  OwnerWindow& operator=(const OwnerWindow&) = delete;
  ~OwnerWindow() { ::DestroyWindow(window_); }
  HWND handle() const { return window_; }

  // Shown and made the foreground window, as when the user works in it.
  bool bring_forward() {
    ::ShowWindow(window_, SW_SHOWNORMAL);
    for (int i = 0; i < 600; ++i) {
      ::SetForegroundWindow(window_);
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::DispatchMessageW(&message);
      }
      if (::GetForegroundWindow() == window_) {
        return true;
      }
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
    return false;
  }

private:
  HWND window_;
};

std::wstring field_text(const wchar_t* field) {
  return field;
}

// While the window is in the background a finish flashes its taskbar button until it comes
// forward and puts a balloon with the title and text in the notification area (one icon, added
// once, then changed, removed with the window); the text is cut to the balloon's field. While
// the user works in the window nothing is shown.
TEST(NotifyTest, FlashesAndShowsABalloonOnlyWhileTheWindowIsInTheBackground) {
  shell_record() = ShellRecord{};
  OwnerWindow owner;
  ASSERT_NE(owner.handle(), nullptr);
  Win32Desktop desktop(recorders);
  EXPECT_FALSE(desktop.notify("下载完成", "没有窗口")) << "told with no window to flash";
  desktop.set_owner(owner.handle());

  std::string body_300;
  for (int i = 0; i < 300; ++i) {
    body_300 += "长";
  }
  const struct {
    std::string title, body;
    DWORD message;
    std::wstring shown_body;
  } background[] = {
      {"下载完成", "视频 1.mp4（12.0 MB）", NIM_ADD, L"视频 1.mp4（12.0 MB）"},
      {"下载失败", body_300, NIM_MODIFY, std::wstring(255, L'长')},
  };
  for (const auto& c : background) {
    SCOPED_TRACE(c.title);
    ASSERT_TRUE(desktop.notify(c.title, c.body));
    ASSERT_FALSE(shell_record().flashes.empty());
    const FLASHWINFO flash = shell_record().flashes.back();
    EXPECT_EQ(flash.hwnd, owner.handle());
    EXPECT_EQ(flash.dwFlags, static_cast<DWORD>(FLASHW_TRAY | FLASHW_TIMERNOFG));
    ASSERT_FALSE(shell_record().icons.empty());
    const auto& [message, icon] = shell_record().icons.back();
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(icon.hWnd, owner.handle());
    EXPECT_NE(icon.uFlags & NIF_INFO, 0u);
    EXPECT_NE(icon.hIcon, nullptr);
    EXPECT_EQ(field_text(icon.szInfoTitle), os::widen(c.title));
    EXPECT_EQ(field_text(icon.szInfo), c.shown_body);
  }
  EXPECT_EQ(shell_record().flashes.size(), 2u);
  EXPECT_EQ(shell_record().icons.size(), 2u);

  ASSERT_TRUE(owner.bring_forward()) << "the test's window never came forward";
  EXPECT_FALSE(desktop.notify("下载完成", "用户正看着窗口"));
  EXPECT_EQ(shell_record().flashes.size(), 2u) << "flashed a window the user works in";
  EXPECT_EQ(shell_record().icons.size(), 2u) << "a balloon over a window the user works in";

  desktop.remove_notification_icon();
  ASSERT_EQ(shell_record().icons.size(), 3u);
  EXPECT_EQ(shell_record().icons.back().first, static_cast<DWORD>(NIM_DELETE));
  EXPECT_EQ(shell_record().icons.back().second.uID, shell_record().icons.front().second.uID);
}

} // namespace
} // namespace tolvane::app
