/*
 * Loads WebView2Loader.dll, looks up two entry points in it, and reads the runtime's version
 * through the loader or straight from the registry. A failed load or lookup leaves null pointers
 * behind instead of throwing, so loaded() has to be asked before create_environment() is used. The
 * registry lookup and the dialog do not touch the DLL, so both work without it.
 */
#include "app/webview2_loader_win32.h"

#include <array>

#include <objbase.h>

#include "os/utf16_win32.h"

namespace tolvane::app {

namespace {

// The client id of the WebView2 runtime (Evergreen) in EdgeUpdate's registry keys.
constexpr const wchar_t* runtime_client_keys[] = {
    L"SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"
    L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
};

std::string read_version(HKEY root, const wchar_t* key) {
  std::array<wchar_t, 64> text{};
  // Counted in bytes, not characters. A missing value, one of another type or one too long for the
  // buffer gives "".
  DWORD size = sizeof text;
  if (::RegGetValueW(root, key, L"pv", RRF_RT_REG_SZ, nullptr, text.data(), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  std::string version = os::narrow(text.data());
  // An uninstalled runtime may leave its key behind with this version.
  return version == "0.0.0.0" ? std::string() : version;
}

template <typename Function> Function entry(HMODULE module, const char* name) {
  // The loader's entry points have exactly these signatures (WebView2.h).
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

} // namespace

WebView2Loader::WebView2Loader() {
  module_ = ::LoadLibraryExW(L"WebView2Loader.dll", nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR);
  if (module_ == nullptr) {
    return;
  }
  // A name the DLL lacks gives null: loaded() is then false, though the module stays held until
  // the destructor.
  create_ = entry<CreateEnvironment>(module_, "CreateCoreWebView2EnvironmentWithOptions");
  version_ = entry<AvailableVersion>(module_, "GetAvailableCoreWebView2BrowserVersionString");
}

WebView2Loader::~WebView2Loader() {
  // Both entry points lie inside the module, so nothing may call them after this.
  if (module_ != nullptr) {
    ::FreeLibrary(module_);
  }
}

std::string WebView2Loader::runtime_version() const {
  if (version_ == nullptr) {
    return {};
  }
  // Stays null when the call fails; CoTaskMemFree accepts that.
  LPWSTR text = nullptr;
  const HRESULT result = version_(nullptr, &text);
  std::string version;
  if (SUCCEEDED(result) && text != nullptr) {
    version = os::narrow(text);
  }
  ::CoTaskMemFree(text);
  return version;
}

std::string registered_runtime_version() {
  // The first version found wins, without comparing: per machine before per user.
  for (const HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    for (const wchar_t* key : runtime_client_keys) {
      std::string version = read_version(root, key);
      if (!version.empty()) {
        return version;
      }
    }
  }
  return {};
}

void show_missing_runtime_dialog(bool loader_missing) {
  const wchar_t* text =
      loader_missing
          ? L"Tolvane 无法启动：程序文件夹中缺少 WebView2Loader.dll。\n\n"
            L"请重新安装 Tolvane，或重新解压便携版的全部文件。"
          : L"Tolvane 需要 Microsoft Edge WebView2 运行时来显示窗口，但这台电脑上没有找到它。\n\n"
            L"安装方法（任选其一）：\n"
            L"1. 打开“终端”或 PowerShell，运行：\n"
            L"    winget install Microsoft.EdgeWebView2Runtime\n"
            L"2. 或从微软网站下载 WebView2 运行时的“常青版引导程序”（Evergreen "
            L"Bootstrapper）并运行：\n"
            L"    https://developer.microsoft.com/microsoft-edge/webview2/\n\n"
            L"安装完成后，请重新启动 Tolvane。";
  ::MessageBoxW(nullptr, text, L"Tolvane", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

} // namespace tolvane::app
