// The WebView2 loader (WebView2Loader.dll, shipped beside tolvane.exe) and the runtime it finds:
// loaded at run time, so that a missing loader or runtime is told to the user in a dialog instead
// of Windows refusing to start the program.
#pragma once

#include <string>

#include "os/windows_win32.h"

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2EnvironmentOptions;

namespace tolvane::app {

class WebView2Loader {
public:
  using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
      PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
      ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);
  using AvailableVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

  // The loader beside the executable (never one found elsewhere on the search path).
  WebView2Loader();
  WebView2Loader(const WebView2Loader&) = delete;
  WebView2Loader& operator=(const WebView2Loader&) = delete;
  ~WebView2Loader();

  bool loaded() const { return create_ != nullptr && version_ != nullptr; }
  CreateEnvironment create_environment() const { return create_; }
  // The version of the runtime the loader would use, "" when there is none.
  std::string runtime_version() const;

private:
  HMODULE module_ = nullptr;
  CreateEnvironment create_ = nullptr;
  AvailableVersion version_ = nullptr;
};

// The runtime's version as its installer records it (the documented EdgeUpdate keys, per machine
// and per user), "" when neither names one: asked when the loader itself answers nothing.
std::string registered_runtime_version();

// The dialog that tells what is missing (the runtime, or the loader beside the executable) and
// how to get it, over no window; returns when the user closes it.
void show_missing_runtime_dialog(bool loader_missing);

} // namespace tolvane::app
