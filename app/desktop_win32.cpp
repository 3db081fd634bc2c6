#include "app/desktop_win32.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "os/utf16_win32.h"
#include "os/windows_error_win32.h"

namespace tolvane::app {

namespace {

// COM on this thread for as long as the object lives: the shell's objects need a
// single-threaded apartment. A thread that has one already keeps it.
class ComApartment {
public:
  ComApartment()
      : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(result_)) {
      ::CoUninitialize();
    }
  }

private:
  HRESULT result_;
};

// One reference to a COM object, released when it goes.
template <typename T> class ComRef {
public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (object_ != nullptr) {
      object_->Release();
    }
  }
  T* operator->() const { return object_; }
  T* get() const { return object_; }
  T** put() { return &object_; }

private:
  T* object_ = nullptr;
};

[[noreturn]] void chooser_failed(HRESULT result) {
  throw std::runtime_error("无法打开文件夹选择器: " +
                           os::windows_error_text(static_cast<DWORD>(result)));
}

void check(HRESULT result) {
  if (FAILED(result)) {
    chooser_failed(result);
  }
}

bool is_folder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Entries of the file system only, and the process's working directory left where it was; what
// to pick (folders, created on the way where the user asks, or one existing file) comes in kind.
void prepare(IFileOpenDialog* dialog, const std::string& start_dir, FILEOPENDIALOGOPTIONS kind,
             const wchar_t* title) {
  FILEOPENDIALOGOPTIONS options = 0;
  check(dialog->GetOptions(&options));
  check(dialog->SetOptions(options | kind | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR));
  check(dialog->SetTitle(title));
  const std::wstring start = os::widen(start_dir);
  if (!start.empty() && is_folder(start)) {
    ComRef<IShellItem> folder;
    if (SUCCEEDED(
            ::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_PPV_ARGS(folder.put())))) {
      check(dialog->SetFolder(folder.get()));
    }
  }
}

std::string chosen_path(IFileOpenDialog* dialog) {
  ComRef<IShellItem> item;
  check(dialog->GetResult(item.put()));
  wchar_t* path = nullptr;
  check(item->GetDisplayName(SIGDN_FILESYSPATH, &path));
  std::string chosen = os::narrow(path);
  ::CoTaskMemFree(path);
  return chosen;
}

// Shows the prepared chooser over owner and calls done with the answer ("" when cancelled).
void show_chooser(HWND owner, const std::string& start_dir, FILEOPENDIALOGOPTIONS kind,
                  const wchar_t* title, const std::function<void(std::string)>& done) {
  const ComApartment apartment;
  ComRef<IFileOpenDialog> dialog;
  check(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                           IID_PPV_ARGS(dialog.put())));
  prepare(dialog.get(), start_dir, kind, title);
  const HRESULT shown = dialog->Show(owner);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    done("");
    return;
  }
  check(shown);
  done(chosen_path(dialog.get()));
}

} // namespace

void Win32Desktop::pick_folder(const std::string& start_dir,
                               std::function<void(std::string)> done) {
  show_chooser(owner_, start_dir, FOS_PICKFOLDERS | FOS_PATHMUSTEXIST, L"选择保存文件夹", done);
}

void Win32Desktop::pick_file(const std::string& start_dir, std::function<void(std::string)> done) {
  show_chooser(owner_, start_dir, FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST, L"选择 cookies.txt", done);
}

// The shell's default verb, without any message box of its own: a failure is told to the page.
void Win32Desktop::open_path(const std::string& path) {
  const ComApartment apartment;
  const std::wstring file = os::widen(path);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.hwnd = owner_;
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    throw std::runtime_error("无法打开 " + path + ": " +
                             os::windows_error_text(::GetLastError(), path));
  }
}

void Win32Desktop::show_item(const std::string& file, std::function<void(bool)> done) {
  const ComApartment apartment;
  PIDLIST_ABSOLUTE item = ::ILCreateFromPathW(os::widen(file).c_str());
  if (item == nullptr) {
    done(false); // no such file: the page opens the folder instead
    return;
  }
  const HRESULT shown = shell_.open_folder_and_select(item, 0, nullptr, 0);
  ::ILFree(item);
  done(SUCCEEDED(shown));
}

namespace {

// Copies text into a fixed field of the shell's structure, cut to fit.
template <std::size_t N> void fill(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = os::widen(text);
  const std::size_t n = std::min(wide.size(), N - 1);
  std::copy_n(wide.c_str(), n, field);
  field[n] = L'\0';
}

} // namespace

bool Win32Desktop::notify(const std::string& title, const std::string& body) {
  if (owner_ == nullptr || ::GetForegroundWindow() == owner_) {
    return false;
  }
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = owner_;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG; // until the window comes forward
  shell_.flash_window(&flash);

  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = owner_;
  icon.uID = 1;
  icon.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
  icon.hIcon = reinterpret_cast<HICON>(::SendMessageW(owner_, WM_GETICON, ICON_SMALL, 0));
  if (icon.hIcon == nullptr) {
    icon.hIcon = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); // IDI_APPLICATION
  }
  fill(icon.szTip, "Tolvane");
  fill(icon.szInfoTitle, title);
  fill(icon.szInfo, body);
  icon.dwInfoFlags = NIIF_INFO;
  const bool shown = shell_.notify_icon(notification_icon_ ? NIM_MODIFY : NIM_ADD, &icon) != 0;
  notification_icon_ = notification_icon_ || shown;
  return shown;
}

void Win32Desktop::remove_notification_icon() {
  if (!notification_icon_) {
    return;
  }
  NOTIFYICONDATAW icon{};
  icon.cbSize = sizeof icon;
  icon.hWnd = owner_;
  icon.uID = 1;
  shell_.notify_icon(NIM_DELETE, &icon);
  notification_icon_ = false;
}

} // namespace tolvane::app
