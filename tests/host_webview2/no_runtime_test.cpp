// The real tolvane.exe where no WebView2 runtime is installed (wine has none), with the real
// loader beside it and without it: a Chinese dialog says what is missing and how to get it, and
// the program exits once the user closes it, leaving no window behind.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/utf16_win32.h"
#include "support/temp_dir.h"
#include "text/path_utf8.h"

namespace {

namespace fs = std::filesystem;
using tolvane::testing_support::TempDir;

struct Search {
  DWORD process;
  HWND found = nullptr;
};

// The process's message box: a dialog-class window of its own.
HWND dialog_of(DWORD process) {
  Search search{process};
  ::EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<Search*>(context);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t kind[16] = {};
        ::GetClassNameW(window, kind, 16);
        if (owner == s->process && std::wstring(kind) == L"#32770" && ::IsWindowVisible(window)) {
          s->found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// What the dialog says: its title and the text of its static controls.
std::string text_of(HWND dialog) {
  std::wstring all(256, L'\0');
  all.resize(::GetWindowTextW(dialog, all.data(), 256));
  all += L"\n";
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM context) -> BOOL {
        wchar_t kind[16] = {};
        ::GetClassNameW(child, kind, 16);
        if (std::wstring(kind) == L"Static") {
          std::wstring text(4096, L'\0');
          text.resize(::GetWindowTextW(child, text.data(), 4096));
          *reinterpret_cast<std::wstring*>(context) += text;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return tolvane::os::narrow(all);
}

struct ProgramRun {
  std::string said;
  DWORD exit_code = STILL_ACTIVE;
};

// Starts the program, reads its dialog, presses 确定 and waits for it to end.
ProgramRun run_until_dialog_closed(const fs::path& program) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + program.wstring() + L"\"";
  if (!::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        program.parent_path().c_str(), &startup, &process)) {
    ADD_FAILURE() << "could not start " << program.string();
    return {};
  }
  ProgramRun run;
  HWND dialog = nullptr;
  for (int i = 0; i < 1200 && dialog == nullptr; ++i) {
    if (::WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
      break; // ended without a dialog
    }
    dialog = dialog_of(process.dwProcessId);
  }
  if (dialog != nullptr) {
    run.said = text_of(dialog);
    ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
  }
  if (::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    ::GetExitCodeProcess(process.hProcess, &run.exit_code);
  } else {
    ::TerminateProcess(process.hProcess, 1);
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return run;
}

// One after the other: a second start while the first shows its dialog would only hand over to
// it (the program runs once per user).
TEST(NoRuntime, TheProgramSaysWhatIsMissingAndHowToGetItThenExits) {
  const fs::path build = tolvane::text::path_from_utf8(TOLVANE_BINARY_DIR);
  const struct {
    bool with_loader;
    std::vector<std::string> said;
  } cases[] = {
      {true,
       {"Tolvane", "WebView2 运行时", "winget install Microsoft.EdgeWebView2Runtime", "Evergreen",
        "重新启动 Tolvane"}},
      {false, {"Tolvane", "缺少 WebView2Loader.dll", "重新安装"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with_loader ? "with the loader" : "without the loader");
    TempDir folder("tolvane-no-runtime");
    fs::copy_file(build / "tolvane.exe", folder.path() / "tolvane.exe");
    fs::copy_file(build / "ui.html", folder.path() / "ui.html");
    if (c.with_loader) {
      fs::copy_file(build / "WebView2Loader.dll", folder.path() / "WebView2Loader.dll");
    }
    const ProgramRun run = run_until_dialog_closed(folder.path() / "tolvane.exe");
    ASSERT_FALSE(run.said.empty()) << "no dialog appeared";
    for (const std::string& part : c.said) {
      EXPECT_THAT(run.said, ::testing::HasSubstr(part));
    }
    EXPECT_EQ(run.exit_code, 2u) << "the program did not end as it should";
  }
}

} // namespace
