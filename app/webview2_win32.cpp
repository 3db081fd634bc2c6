/*
 * Builds the WebView2 view through a chain of asynchronous callbacks, runs the page in it and
 * carries messages both ways. start() asks for the environment, environment_created for the
 * controller, and controller_created prepares the view before it navigates, because scripts added
 * later would miss the first document. Answers to page calls and the flushing of batches go
 * through window_.post, so they run from the window's loop. The environment, controller and view
 * pointers each own one reference and are null until their step succeeds; release_view sets them
 * back to null, so that start() can build a new view after the browser process ends.
 */
#include "app/webview2_win32.h"

#include <filesystem>
#include <memory>
#include <utility>

#include <WebView2.h>

#include "app/com_win32.h"
#include "app/webview2_bridge.h"
#include "app/window_traits.h"
#include "bridge/api.h"
#include "bridge/bootstrap.h"
#include "bridge/dispatch.h"
#include "bridge/page_start.h"
#include "os/utf16_win32.h"
#include "text/path_utf8.h"

namespace tolvane::app {

namespace {

// Text the engine allocated, freed when it goes.
class EngineText {
public:
  EngineText() = default;
  EngineText(const EngineText&) = delete;
  EngineText& operator=(const EngineText&) = delete;
  ~EngineText() { ::CoTaskMemFree(text_); }
  // Earlier text is not freed here, so each object takes the result of one call only.
  LPWSTR* put() { return &text_; }
  std::string utf8() const { return text_ == nullptr ? std::string() : os::narrow(text_); }

private:
  LPWSTR text_ = nullptr;
};

// Whether Windows draws text with ClearType (subpixel) or plain greyscale smoothing.
bool desktop_text_is_grey() {
  UINT type = 0;
  // A failed query counts as not grey. Only the smoothing type is asked for, not whether smoothing
  // is on.
  return ::SystemParametersInfoW(SPI_GETFONTSMOOTHINGTYPE, 0, &type, 0) != 0 &&
         type != FE_FONTSMOOTHINGCLEARTYPE;
}

void add_start_script(ICoreWebView2* view, const std::string& script) {
  // No completion handler: it would report the script's id, which is needed only to remove the
  // script again.
  view->AddScriptToExecuteOnDocumentCreated(os::widen(script).c_str(), nullptr);
}

// Context menu, DevTools, zoom, the status bar and the browser's own keys (reload, find, print)
// off: the page is the program's interface, not a web page.
void turn_browser_parts_off(ICoreWebView2* view) {
  ComRef<ICoreWebView2Settings> settings;
  // Without the settings object the view still runs, with the engine's defaults.
  if (FAILED(view->get_Settings(settings.put())) || !settings) {
    return;
  }
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  // Page calls arrive as web messages; with this off, none would reach receive.
  settings->put_IsWebMessageEnabled(TRUE);
  // This switch sits on a later interface. A runtime without it fails the query and keeps its
  // browser keys.
  ComRef<ICoreWebView2Settings3> keys;
  if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3,
                                         reinterpret_cast<void**>(keys.put()))) &&
      keys) {
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  }
}

std::string folder_of(const std::string& path) {
  return text::utf8_from_path(text::path_from_utf8(path).parent_path());
}

std::string file_name_of(const std::string& path) {
  return text::utf8_from_path(text::path_from_utf8(path).filename());
}

} // namespace

WebView2Page::WebView2Page(Api& api, Win32Window& window, const WebView2Loader& loader,
                           PageOptions options)
    : api_(api), window_(window), loader_(loader), options_(std::move(options)),
      page_(page_address(file_name_of(options_.ui_path))), batcher_(*this) {}

WebView2Page::~WebView2Page() {
  close();
}

// Needs a loader whose loaded() is true, as the entry point is called without a test. The result
// covers only the request: a later failure arrives in environment_created, where the chain stops.
bool WebView2Page::start() {
  auto done = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this](HRESULT result, ICoreWebView2Environment* environment) {
        environment_created(result, environment);
        return S_OK;
      });
  const std::wstring data = os::widen(options_.user_data_folder);
  return SUCCEEDED(loader_.create_environment()(nullptr, data.c_str(), nullptr, done.get()));
}

void WebView2Page::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
  // The window may have closed while the engine was starting, so its handle is asked for again at
  // each step.
  if (FAILED(result) || environment == nullptr || window_.handle() == nullptr) {
    return;
  }
  // The argument is only lent for the callback; this reference keeps it until release_view.
  environment->AddRef();
  environment_ = environment;
  auto done = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this](HRESULT created, ICoreWebView2Controller* controller) {
        controller_created(created, controller);
        return S_OK;
      });
  environment_->CreateCoreWebView2Controller(window_.handle(), done.get());
}

void WebView2Page::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || controller == nullptr || window_.handle() == nullptr) {
    return;
  }
  controller->AddRef();
  controller_ = controller;
  // The getter already hands over a reference, so there is no AddRef here. Without a view the
  // controller and environment go too, which leaves no half-built state for the other methods.
  if (FAILED(controller_->get_CoreWebView2(&view_)) || view_ == nullptr) {
    release_view();
    return;
  }
  ComRef<ICoreWebView2Controller2> colours;
  if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                            reinterpret_cast<void**>(colours.put()))) &&
      colours) {
    // Set before navigating, so that the window's own colour shows while the page loads, not the
    // engine's white.
    colours->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{255, window_traits::background_red,
                                                           window_traits::background_green,
                                                           window_traits::background_blue});
  }
  RECT client;
  ::GetClientRect(window_.handle(), &client);
  controller_->put_Bounds(client);
  // The host mapping has to stand before Navigate, or the address would lead nowhere. The
  // navigation filter from watch sees this first navigation too and passes it, as the address
  // equals page_.
  configure(view_);
  watch(view_);
  view_->Navigate(os::widen(page_).c_str());
  // Keyboard focus inside the page from the start, so its address field takes typing at once.
  controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Page::configure(ICoreWebView2* view) {
  turn_browser_parts_off(view);
  ComRef<ICoreWebView2_3> mapping;
  if (SUCCEEDED(
          view->QueryInterface(IID_ICoreWebView2_3, reinterpret_cast<void**>(mapping.put()))) &&
      mapping) {
    // DENY_CORS refuses cross-origin requests for the folder's files from other origins; the page
    // itself loads them as its own origin.
    mapping->SetVirtualHostNameToFolderMapping(os::widen(page_host).c_str(),
                                               os::widen(folder_of(options_.ui_path)).c_str(),
                                               COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS);
  }
  // window.api before the page's own script runs, then this platform's fonts and the top of the
  // history, so that the first frame is the finished one.
  add_start_script(view, bridge::bootstrap_script(webview2_post_function()));
  add_start_script(view, style_sheet_script(bridge::font_style_sheet(desktop_text_is_grey())));
  // The history is fixed as text at this moment. A Reload runs the same text again, while a view
  // rebuilt after a browser exit asks the Api for it anew.
  add_start_script(view, api_.start_history_script());
}

void WebView2Page::watch(ICoreWebView2* view) {
  // Each registration overwrites the token. It would serve only to remove a handler, and these
  // stay as long as the view.
  EventRegistrationToken token;
  auto message = make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
        EngineText json;
        // The page posts an object, so the message is taken as JSON; the engine's string getter
        // works only for posted strings.
        if (SUCCEEDED(args->get_WebMessageAsJson(json.put()))) {
          receive(json.utf8());
        }
        return S_OK;
      });
  view->add_WebMessageReceived(message.get(), &token);

  // Only the page itself (and jumps within it) may be shown; links go nowhere.
  auto navigation = make_callback<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        EngineText address;
        // An address that cannot be read counts as leaving the page.
        if (FAILED(args->get_Uri(address.put())) || !stays_on_page(address.utf8(), page_)) {
          args->put_Cancel(TRUE);
        }
        return S_OK;
      });
  view->add_NavigationStarting(navigation.get(), &token);

  auto completed = make_callback<ICoreWebView2NavigationCompletedEventHandler>(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        BOOL success = FALSE;
        // Runs after a successful Reload and in a rebuilt view too, so the function must bear
        // being called more than once.
        if (SUCCEEDED(args->get_IsSuccess(&success)) && success && options_.loaded) {
          options_.loaded();
        }
        return S_OK;
      });
  view->add_NavigationCompleted(completed.get(), &token);

  // Handled without a window given: no new window opens.
  auto new_window = make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        args->put_Handled(TRUE);
        return S_OK;
      });
  view->add_NewWindowRequested(new_window.get(), &token);

  auto failed = make_callback<ICoreWebView2ProcessFailedEventHandler>(
      IID_ICoreWebView2ProcessFailedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
          process_failed(static_cast<int>(kind));
        }
        return S_OK;
      });
  view->add_ProcessFailed(failed.get(), &token);
}

void WebView2Page::receive(const std::string& web_message_json) {
  const std::optional<PageCall> call = read_page_call(web_message_json);
  if (!call) {
    return; // not the bootstrap's: nothing to answer
  }
  // Copied for the answer, which may come after call has gone out of scope.
  const std::int64_t id = call->id;
  bridge::dispatch_message(api_, call->message, [this, id](bridge::ReplyText reply) {
    // Answers may come from the chooser's own loop or later: always from the window's thread.
    window_.post([this, id, reply = std::move(reply)] {
      // Tested when the task runs, not when it is queued: if the view has been released in
      // between, the answer is dropped.
      if (view_ != nullptr) {
        view_->PostWebMessageAsJson(os::widen(answer_message(id, reply)).c_str());
      }
    });
  });
}

// The header only forward-declares the engine's types, so the kind travels as an int and is cast
// back here.
void WebView2Page::process_failed(int kind) {
  switch (static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind)) {
  case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
  case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
    ::MessageBoxW(window_.handle(),
                  L"页面意外停止了响应。点击“确定”重新载入页面；正在进行的下载不受影响。",
                  L"Tolvane", MB_OK | MB_ICONWARNING);
    // The message box runs a loop of its own, in which the window can close and the view go; hence
    // the test after it.
    if (view_ != nullptr) {
      view_->Reload();
    }
    break;
  case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
    // The view is dead with its engine: a new one, from a new environment.
    ::MessageBoxW(
        window_.handle(),
        L"显示页面的 WebView2 进程意外结束了。点击“确定”重新打开页面；正在进行的下载不受影响。",
        L"Tolvane", MB_OK | MB_ICONWARNING);
    // Released first, since the callbacks of start() overwrite the pointers without releasing what
    // they held. Until the new view stands, evaluate_in_page drops its batches.
    release_view();
    start();
    break;
  default:
    break; // a helper process (GPU, a plug-in): the engine starts another itself
  }
}

void WebView2Page::resize(const RECT& client) {
  // A size that comes before the controller exists is not lost: controller_created reads the
  // client area itself.
  if (controller_ != nullptr) {
    controller_->put_Bounds(client);
  }
}

void WebView2Page::close() {
  batcher_.close();
  release_view();
}

// May be called in any state, since each pointer is tested and then cleared. That covers a second
// close and a view that was never finished.
void WebView2Page::release_view() {
  if (view_ != nullptr) {
    view_->Release();
    view_ = nullptr;
  }
  if (controller_ != nullptr) {
    // Close shuts the view down even if something else still holds a reference; Release alone only
    // gives up ours.
    controller_->Close();
    controller_->Release();
    controller_ = nullptr;
  }
  if (environment_ != nullptr) {
    environment_->Release();
    environment_ = nullptr;
  }
}

void WebView2Page::schedule_flush() {
  // Posted, so the flush never runs inside the call that asked for it.
  window_.post([this] { batcher_.flush(); });
}

void WebView2Page::evaluate_in_page(std::string_view text) {
  // Told from the loop, never from inside the batcher's flush.
  const auto dropped = [this] { window_.post([this] { batcher_.evaluated(); }); };
  if (view_ == nullptr) {
    dropped(); // no page to run it (being recreated): the batch is dropped
    return;
  }
  auto done = make_callback<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler, [this](HRESULT, LPCWSTR) {
        // The result is not looked at: a script that threw counts as evaluated too.
        batcher_.evaluated();
        return S_OK;
      });
  // A refused script gets no completion call, so the batcher is told through dropped() instead;
  // otherwise it would wait for this batch for ever.
  if (FAILED(view_->ExecuteScript(os::widen(text).c_str(), done.get()))) {
    dropped();
  }
}

} // namespace tolvane::app
