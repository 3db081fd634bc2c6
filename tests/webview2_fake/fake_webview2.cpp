// A stand-in for WebView2Loader.dll and the engine behind it, for the host's tests under wine
// (where no WebView2 runtime runs). It exports the loader's two entry points and makes fake
// environment, controller, view and settings objects that record what the host asks of them; the
// test's own entry points (fake_webview2.h) read that and play the page. Written against the C
// form of the SDK's interfaces (CINTERFACE): each object is a table of functions, in which what a
// test does not need answers E_NOTIMPL.
#define CINTERFACE
#define COBJMACROS
#define TOLVANE_FAKE_WEBVIEW2_BUILD

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include <objbase.h>

#include <WebView2.h>

#include "tests/webview2_fake/fake_webview2.h"

namespace {

// --- what was recorded -----------------------------------------------------------------------

struct Record {
  // Starts true, so a test that never touches it gets a working loader.
  bool runtime = true;
  // Texts pile up in call order under their kind, while values keep one number per name: the
  // latest setting or a running counter. Nothing here clears either, so tests sharing a process
  // see each other's entries.
  std::map<std::string, std::vector<std::wstring>> texts;
  std::map<std::string, std::int64_t> values;
  DWORD view_thread = 0;
  // Handlers stay in the order they were added, each holding the reference taken in add_handler;
  // the page functions call them in that order.
  std::vector<ICoreWebView2WebMessageReceivedEventHandler*> message_handlers;
  std::vector<ICoreWebView2NavigationStartingEventHandler*> navigation_handlers;
  std::vector<ICoreWebView2NavigationCompletedEventHandler*> completion_handlers;
  std::vector<ICoreWebView2NewWindowRequestedEventHandler*> window_handlers;
  std::vector<ICoreWebView2ProcessFailedEventHandler*> failure_handlers;
};

Record& record() {
  // One instance serves the whole library, built on first use, so the C entry points and the table
  // functions read and write the same state.
  static Record r;
  return r;
}

void note_thread() {
  // view_thread is 0 until a controller is asked for, so earlier calls are not judged. The counter
  // appears with the first foreign call: until then fake_webview2_value answers -1 for it, not 0.
  if (record().view_thread != 0 && ::GetCurrentThreadId() != record().view_thread) {
    ++record().values["foreign_thread_calls"];
  }
}

void keep(const char* kind, LPCWSTR text) {
  // A null text is kept as an empty one, since building a wstring from null is undefined; the call
  // still counts.
  record().texts[kind].emplace_back(text == nullptr ? L"" : text);
}

// --- the engine's answers come later, from the thread's message loop, as the real one's do ---

std::deque<std::function<void()>>& later_queue() {
  // Shared by all threads, without a lock: the timer belongs to the thread that queued first, and
  // that thread must pump messages for the tasks to run.
  static std::deque<std::function<void()>> q;
  return q;
}

// A Win32 timer repeats until killed, so it is stopped first to make it fire once for its batch.
void CALLBACK run_later(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  // The batch is taken out before it runs because a task may queue more. The environment's answer,
  // for instance, may lead the host to ask for a controller: that finds an empty queue, sets a new
  // timer and is answered in a later round. The clear is needed since a moved-from deque has no
  // promised contents.
  auto tasks = std::move(later_queue());
  later_queue().clear();
  for (auto& task : tasks) {
    task();
  }
}

void later(std::function<void()> task) {
  // A queue that is not empty already has a timer on its way, so three calls in a row set one
  // timer and run as one batch, in order.
  if (later_queue().empty()) {
    ::SetTimer(nullptr, 0, 0, run_later);
  }
  later_queue().push_back(std::move(task));
}

// --- tables ----------------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE not_implemented() {
  return E_NOTIMPL;
}

// Every slot the test's fake leaves empty answers E_NOTIMPL (the x64 convention lets a function
// that takes nothing stand in for any: the caller cleans up).
template <typename Table> void fill_rest(Table& table) {
  // Treats the table as a plain array of pointers, so it must hold nothing but function pointers
  // and start zeroed (the {} at each table). Call it last, after the real functions are in place:
  // only slots still null are filled.
  auto** slots = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < sizeof(Table) / sizeof(void*); ++i) {
    if (slots[i] == nullptr) {
      slots[i] = reinterpret_cast<void*>(&not_implemented);
    }
  }
}

// One object of each kind lives for the whole test process: counting is all AddRef and Release do.
template <typename Object> ULONG STDMETHODCALLTYPE add_ref(Object*) {
  // The fixed answers, 2 here and 1 in release, never reach 0, so a caller that looks at the count
  // does not take the object for destroyed.
  return 2;
}
template <typename Object> ULONG STDMETHODCALLTYPE release(Object*) {
  return 1;
}

// The same pointer answers for every listed version because a later interface's table begins with
// the slots of the earlier ones. No AddRef is needed on success, as counting does nothing here. An
// unknown IID gets a null out and E_NOINTERFACE.
template <typename Object>
HRESULT answer_interface(Object* self, REFIID asked, std::initializer_list<const IID*> known,
                         void** out) {
  if (out == nullptr) {
    return E_POINTER;
  }
  if (IsEqualIID(asked, IID_IUnknown)) {
    *out = self;
    return S_OK;
  }
  for (const IID* iid : known) {
    if (IsEqualIID(asked, *iid)) {
      *out = self;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  // The extra character is the terminating zero: "abc" takes (3 + 1) * 2 = 8 bytes with Windows'
  // two-byte wchar_t. The memory comes from the COM allocator, so the receiver frees it with
  // CoTaskMemFree.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(::CoTaskMemAlloc(bytes));
  std::copy(text.c_str(), text.c_str() + text.size() + 1, *out);
  return S_OK;
}

// --- settings --------------------------------------------------------------------------------

template <const char* Kind>
HRESULT STDMETHODCALLTYPE put_flag(ICoreWebView2Settings3*, BOOL value) {
  // The setting's name is a template argument because a table slot holds a bare function pointer,
  // which cannot carry captured data; each name thus gets its own function. Any nonzero BOOL is
  // stored as 1.
  record().values[Kind] = value ? 1 : 0;
  return S_OK;
}

// Named arrays rather than literals at the point of use: a string literal cannot be a template
// argument of pointer type, an array with static storage can.
constexpr char context_menus[] = "context_menus";
constexpr char devtools[] = "devtools";
constexpr char zoom[] = "zoom";
constexpr char status_bar[] = "status_bar";
constexpr char accelerator_keys[] = "accelerator_keys";
constexpr char web_messages[] = "web_messages";

ICoreWebView2Settings3* settings_object() {
  // The table is built once, by a lambda run at the first call. The object itself is just a
  // pointer to it; what the host sets goes into the record.
  static ICoreWebView2Settings3Vtbl table = [] {
    ICoreWebView2Settings3Vtbl t{};
    t.QueryInterface = [](ICoreWebView2Settings3* self, REFIID asked, void** out) {
      return answer_interface(
          self, asked,
          {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3},
          out);
    };
    t.AddRef = add_ref<ICoreWebView2Settings3>;
    t.Release = release<ICoreWebView2Settings3>;
    t.put_AreDefaultContextMenusEnabled = put_flag<context_menus>;
    t.put_AreDevToolsEnabled = put_flag<devtools>;
    t.put_IsZoomControlEnabled = put_flag<zoom>;
    t.put_IsStatusBarEnabled = put_flag<status_bar>;
    t.put_AreBrowserAcceleratorKeysEnabled = put_flag<accelerator_keys>;
    t.put_IsWebMessageEnabled = put_flag<web_messages>;
    // The getters are among the slots filled here, so a host that reads a setting back gets
    // E_NOTIMPL.
    fill_rest(t);
    return t;
  }();
  static ICoreWebView2Settings3 object{&table};
  return &object;
}

// --- event arguments -------------------------------------------------------------------------

struct MessageArgs {
  // The table pointer must stay the first member, here and in the other argument structs: a C-form
  // COM object is a pointer to a pointer to its table, and the page functions pass the address of
  // the struct as that object.
  ICoreWebView2WebMessageReceivedEventArgsVtbl* table;
  std::wstring json;
};

struct NavigationArgs {
  ICoreWebView2NavigationStartingEventArgsVtbl* table;
  std::wstring uri;
  // Stays FALSE unless a handler calls put_Cancel, so a navigation nobody objects to counts as
  // allowed.
  BOOL cancelled = FALSE;
};

struct WindowArgs {
  ICoreWebView2NewWindowRequestedEventArgsVtbl* table;
  std::wstring uri;
  BOOL handled = FALSE;
};

struct CompletedArgs {
  ICoreWebView2NavigationCompletedEventArgsVtbl* table;
  BOOL success = TRUE;
};

struct FailedArgs {
  ICoreWebView2ProcessFailedEventArgsVtbl* table;
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

// Undoes the reinterpret_cast made in the page functions. Args must be the struct the matching
// table was given to; nothing checks it.
template <typename Args> Args* self_of(void* object) {
  return static_cast<Args*>(object);
}

ICoreWebView2WebMessageReceivedEventArgsVtbl* message_args_table() {
  // One table serves all messages; only the struct around it, with its text, is made anew for each
  // call.
  static ICoreWebView2WebMessageReceivedEventArgsVtbl t = [] {
    ICoreWebView2WebMessageReceivedEventArgsVtbl v{};
    v.AddRef = add_ref<ICoreWebView2WebMessageReceivedEventArgs>;
    v.Release = release<ICoreWebView2WebMessageReceivedEventArgs>;
    // Each call hands out a fresh copy, so handlers may ask repeatedly and free each answer on its
    // own.
    v.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
      return copy_out(self_of<MessageArgs>(self)->json, out);
    };
    fill_rest(v);
    return v;
  }();
  return &t;
}

ICoreWebView2NavigationStartingEventArgsVtbl* navigation_args_table() {
  static ICoreWebView2NavigationStartingEventArgsVtbl t = [] {
    ICoreWebView2NavigationStartingEventArgsVtbl v{};
    v.AddRef = add_ref<ICoreWebView2NavigationStartingEventArgs>;
    v.Release = release<ICoreWebView2NavigationStartingEventArgs>;
    v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) {
      return copy_out(self_of<NavigationArgs>(self)->uri, out);
    };
    v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
      // Written into the caller's struct, where fake_webview2_page_navigates reads it after the
      // handlers return. With several handlers the last write wins.
      self_of<NavigationArgs>(self)->cancelled = cancel;
      return S_OK;
    };
    fill_rest(v);
    return v;
  }();
  return &t;
}

ICoreWebView2NewWindowRequestedEventArgsVtbl* window_args_table() {
  static ICoreWebView2NewWindowRequestedEventArgsVtbl t = [] {
    ICoreWebView2NewWindowRequestedEventArgsVtbl v{};
    v.AddRef = add_ref<ICoreWebView2NewWindowRequestedEventArgs>;
    v.Release = release<ICoreWebView2NewWindowRequestedEventArgs>;
    v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out) {
      return copy_out(self_of<WindowArgs>(self)->uri, out);
    };
    v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
      self_of<WindowArgs>(self)->handled = handled;
      return S_OK;
    };
    fill_rest(v);
    return v;
  }();
  return &t;
}

ICoreWebView2NavigationCompletedEventArgsVtbl* completed_args_table() {
  static ICoreWebView2NavigationCompletedEventArgsVtbl t = [] {
    ICoreWebView2NavigationCompletedEventArgsVtbl v{};
    v.AddRef = add_ref<ICoreWebView2NavigationCompletedEventArgs>;
    v.Release = release<ICoreWebView2NavigationCompletedEventArgs>;
    v.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs* self, BOOL* out) {
      *out = self_of<CompletedArgs>(self)->success;
      return S_OK;
    };
    // Further details, such as the error status of a failed load, answer E_NOTIMPL: success or
    // failure is all a handler can learn.
    fill_rest(v);
    return v;
  }();
  return &t;
}

ICoreWebView2ProcessFailedEventArgsVtbl* failed_args_table() {
  static ICoreWebView2ProcessFailedEventArgsVtbl t = [] {
    ICoreWebView2ProcessFailedEventArgsVtbl v{};
    v.AddRef = add_ref<ICoreWebView2ProcessFailedEventArgs>;
    v.Release = release<ICoreWebView2ProcessFailedEventArgs>;
    v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                                 COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
      *out = self_of<FailedArgs>(self)->kind;
      return S_OK;
    };
    fill_rest(v);
    return v;
  }();
  return &t;
}

// --- the view --------------------------------------------------------------------------------

template <typename Handler>
HRESULT add_handler(std::vector<Handler*>& list, Handler* handler, EventRegistrationToken* token) {
  note_thread();
  // The reference keeps the handler alive after the host lets go of its own, as the record holds
  // only a raw pointer.
  handler->lpVtbl->AddRef(handler);
  list.push_back(handler);
  // Tokens count from 1 within each event, so the first message handler and the first navigation
  // handler both get 1. The remove functions are left to fill_rest, so a handler once added stays.
  token->value = static_cast<__int64>(list.size());
  return S_OK;
}

ICoreWebView2_3* view_object() {
  static ICoreWebView2_3Vtbl table = [] {
    ICoreWebView2_3Vtbl t{};
    t.QueryInterface = [](ICoreWebView2_3* self, REFIID asked, void** out) {
      return answer_interface(
          self, asked, {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3}, out);
    };
    t.AddRef = add_ref<ICoreWebView2_3>;
    t.Release = release<ICoreWebView2_3>;
    // The cast to the older interface works because Settings3 keeps the older slots at the front;
    // the host can get back to Settings3 through QueryInterface.
    t.get_Settings = [](ICoreWebView2_3*, ICoreWebView2Settings** out) {
      *out = reinterpret_cast<ICoreWebView2Settings*>(settings_object());
      return S_OK;
    };
    // Only records the address: no navigation events follow. A test plays them with
    // fake_webview2_page_navigates and fake_webview2_page_loads.
    t.Navigate = [](ICoreWebView2_3*, LPCWSTR uri) {
      note_thread();
      keep("navigated", uri);
      return S_OK;
    };
    t.Reload = [](ICoreWebView2_3*) {
      keep("reloaded", L"");
      return S_OK;
    };
    t.AddScriptToExecuteOnDocumentCreated =
        [](ICoreWebView2_3*, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
          note_thread();
          keep("script", script);
          // The completion handler is optional. When given, it is held across the wait, because
          // the host may release its own reference as soon as this call returns, and let go after
          // the answer.
          if (done != nullptr) {
            done->lpVtbl->AddRef(done);
            later([done] {
              // Every script gets the same id, "1", so ids cannot tell scripts apart.
              done->lpVtbl->Invoke(done, S_OK, L"1");
              done->lpVtbl->Release(done);
            });
          }
          return S_OK;
        };
    t.ExecuteScript = [](ICoreWebView2_3*, LPCWSTR script,
                         ICoreWebView2ExecuteScriptCompletedHandler* done) {
      note_thread();
      keep("executed", script);
      if (done != nullptr) {
        done->lpVtbl->AddRef(done);
        later([done] {
          // The script is not run; the result is always the JSON text null, which is what a script
          // without a value gives.
          done->lpVtbl->Invoke(done, S_OK, L"null");
          done->lpVtbl->Release(done);
        });
      }
      return S_OK;
    };
    t.PostWebMessageAsJson = [](ICoreWebView2_3*, LPCWSTR json) {
      note_thread();
      keep("posted", json);
      return S_OK;
    };
    t.add_WebMessageReceived = [](ICoreWebView2_3*,
                                  ICoreWebView2WebMessageReceivedEventHandler* handler,
                                  EventRegistrationToken* token) {
      return add_handler(record().message_handlers, handler, token);
    };
    t.add_NavigationStarting = [](ICoreWebView2_3*,
                                  ICoreWebView2NavigationStartingEventHandler* handler,
                                  EventRegistrationToken* token) {
      return add_handler(record().navigation_handlers, handler, token);
    };
    t.add_NavigationCompleted = [](ICoreWebView2_3*,
                                   ICoreWebView2NavigationCompletedEventHandler* handler,
                                   EventRegistrationToken* token) {
      return add_handler(record().completion_handlers, handler, token);
    };
    t.add_NewWindowRequested = [](ICoreWebView2_3*,
                                  ICoreWebView2NewWindowRequestedEventHandler* handler,
                                  EventRegistrationToken* token) {
      return add_handler(record().window_handlers, handler, token);
    };
    t.add_ProcessFailed = [](ICoreWebView2_3*, ICoreWebView2ProcessFailedEventHandler* handler,
                             EventRegistrationToken* token) {
      return add_handler(record().failure_handlers, handler, token);
    };
    t.SetVirtualHostNameToFolderMapping = [](ICoreWebView2_3*, LPCWSTR host, LPCWSTR folder,
                                             COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) {
      // Each call adds two texts under one kind: the first mapping is at index 0 (host) and 1
      // (folder), the second at 2 and 3, so the count is twice the number of mappings.
      keep("mapping", host);
      keep("mapping", folder);
      return S_OK;
    };
    fill_rest(t);
    return t;
  }();
  static ICoreWebView2_3 object{&table};
  return &object;
}

// --- the controller and the environment ------------------------------------------------------

ICoreWebView2Controller2* controller_object() {
  static ICoreWebView2Controller2Vtbl table = [] {
    ICoreWebView2Controller2Vtbl t{};
    t.QueryInterface = [](ICoreWebView2Controller2* self, REFIID asked, void** out) {
      return answer_interface(self, asked,
                              {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2}, out);
    };
    t.AddRef = add_ref<ICoreWebView2Controller2>;
    t.Release = release<ICoreWebView2Controller2>;
    t.get_CoreWebView2 = [](ICoreWebView2Controller2*, ICoreWebView2** out) {
      *out = reinterpret_cast<ICoreWebView2*>(view_object());
      return S_OK;
    };
    t.put_Bounds = [](ICoreWebView2Controller2*, RECT bounds) {
      note_thread();
      // Only the size is kept: a rectangle from (10, 20) to (810, 620) records 800 and 600, and
      // its position is lost. A later call overwrites both.
      record().values["bounds_width"] = bounds.right - bounds.left;
      record().values["bounds_height"] = bounds.bottom - bounds.top;
      return S_OK;
    };
    // Given a body, though it does nothing, so that the host sees success; left empty the slot
    // would answer E_NOTIMPL. The same goes for Close.
    t.MoveFocus = [](ICoreWebView2Controller2*, COREWEBVIEW2_MOVE_FOCUS_REASON) { return S_OK; };
    t.Close = [](ICoreWebView2Controller2*) { return S_OK; };
    t.put_DefaultBackgroundColor = [](ICoreWebView2Controller2*, COREWEBVIEW2_COLOR colour) {
      // Alpha is widened to 64 bits before the shift: 255 << 24 does not fit a positive 32-bit int
      // and could come out negative. A 255, R 16, G 32, B 48 gives 0xFF102030.
      record().values["background"] =
          (std::int64_t{colour.A} << 24) | (colour.R << 16) | (colour.G << 8) | colour.B;
      return S_OK;
    };
    fill_rest(t);
    return t;
  }();
  static ICoreWebView2Controller2 object{&table};
  return &object;
}

ICoreWebView2Environment* environment_object() {
  static ICoreWebView2EnvironmentVtbl table = [] {
    ICoreWebView2EnvironmentVtbl t{};
    t.QueryInterface = [](ICoreWebView2Environment* self, REFIID asked, void** out) {
      return answer_interface(self, asked, {&IID_ICoreWebView2Environment}, out);
    };
    t.AddRef = add_ref<ICoreWebView2Environment>;
    t.Release = release<ICoreWebView2Environment>;
    t.CreateCoreWebView2Controller =
        [](ICoreWebView2Environment*, HWND parent,
           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
          // A refusal is immediate: nothing is recorded and done is never called, so the host must
          // act on the returned code.
          if (parent == nullptr || !::IsWindow(parent)) {
            return E_INVALIDARG;
          }
          // From here on note_thread measures calls against this thread. Asking again from another
          // thread moves the mark.
          record().view_thread = ::GetCurrentThreadId();
          // Counts requests accepted, before the answer is delivered. Each is answered with the
          // same controller object, and so the same view.
          ++record().values["controllers"];
          done->lpVtbl->AddRef(done);
          // Answered from the message loop, so the host has no controller yet when this call
          // returns and must keep pumping messages until the handler runs.
          later([done] {
            done->lpVtbl->Invoke(done, S_OK,
                                 reinterpret_cast<ICoreWebView2Controller*>(controller_object()));
            done->lpVtbl->Release(done);
          });
          return S_OK;
        };
    fill_rest(t);
    return t;
  }();
  static ICoreWebView2Environment object{&table};
  return &object;
}

} // namespace

// --- the loader's entry points ---------------------------------------------------------------

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Without a runtime the call fails at once: the folder is not recorded and the handler never
  // runs.
  if (!record().runtime) {
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  keep("user_data_folder", user_data_folder);
  done->lpVtbl->AddRef(done);
  // First link of the start-up chain: this answer brings the environment, which is asked for a
  // controller, which in turn hands out the view. Each of the first two steps needs a turn of the
  // message loop.
  later([done] {
    done->lpVtbl->Invoke(done, S_OK, environment_object());
    done->lpVtbl->Release(done);
  });
  return S_OK;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // The out pointer is cleared as well, so a host that tests the text instead of the code also
  // finds no runtime.
  if (!record().runtime) {
    *version = nullptr;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  return copy_out(L"120.0.0.0 fake", version);
}

// --- the test's entry points -----------------------------------------------------------------

TOLVANE_FAKE_API void fake_webview2_set_runtime(int present) {
  // Affects only later calls to the two loader functions; an environment already handed out keeps
  // working.
  record().runtime = present != 0;
}

TOLVANE_FAKE_API int fake_webview2_count(const char* kind) {
  // A kind never recorded, or misspelled, counts as 0.
  return static_cast<int>(record().texts[kind].size());
}

TOLVANE_FAKE_API const wchar_t* fake_webview2_text(const char* kind, int index) {
  // The pointer looks into the record itself: nobody frees it, and it should be copied before
  // another text of the same kind is recorded, as the list may then move its strings.
  const auto& list = record().texts[kind];
  return index >= 0 && static_cast<std::size_t>(index) < list.size() ? list[index].c_str()
                                                                     : nullptr;
}

TOLVANE_FAKE_API std::int64_t fake_webview2_value(const char* kind) {
  // Looked up with find rather than [], which would create the entry as 0 and make a value never
  // set look like one set to 0.
  const auto found = record().values.find(kind);
  return found == record().values.end() ? -1 : found->second;
}

// Handlers run inside this call, not through the queue, so their effects can be checked as soon as
// it returns. Only what they themselves leave for the message loop is still to come.
TOLVANE_FAKE_API void fake_webview2_page_posts(const wchar_t* json) {
  // The arguments live on this call's stack and AddRef does not prolong them, so a handler must
  // read what it needs before it returns.
  MessageArgs args{message_args_table(), json};
  // Handlers must not add another of the same event while this loop runs: growing the list would
  // invalidate the iteration. The loops below need the same.
  for (auto* handler : record().message_handlers) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(view_object()),
                            reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(&args));
  }
}

TOLVANE_FAKE_API int fake_webview2_page_navigates(const wchar_t* uri) {
  NavigationArgs args{navigation_args_table(), uri};
  for (auto* handler : record().navigation_handlers) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(view_object()),
                            reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(&args));
  }
  // Answers 0 also when no handler was added. A cancelled navigation is only reported; it leaves
  // no trace in the record.
  return args.cancelled ? 1 : 0;
}

TOLVANE_FAKE_API int fake_webview2_page_opens_window(const wchar_t* uri) {
  WindowArgs args{window_args_table(), uri};
  for (auto* handler : record().window_handlers) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(view_object()),
                            reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(&args));
  }
  // All handlers see the same struct, so this is the state the last of them left. No window is
  // opened either way.
  return args.handled ? 1 : 0;
}

TOLVANE_FAKE_API void fake_webview2_page_loads(int success) {
  // Any nonzero success is turned into TRUE, so a handler comparing with TRUE sees what one
  // testing for nonzero sees.
  CompletedArgs args{completed_args_table(), success != 0 ? TRUE : FALSE};
  for (auto* handler : record().completion_handlers) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(view_object()),
                            reinterpret_cast<ICoreWebView2NavigationCompletedEventArgs*>(&args));
  }
}

TOLVANE_FAKE_API void fake_webview2_process_fails(int kind) {
  // The number is cast without a range check, so a test may also send a kind the SDK does not
  // name. The view goes on answering afterwards: only the handlers learn of the failure.
  FailedArgs args{failed_args_table(), static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind)};
  for (auto* handler : record().failure_handlers) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(view_object()),
                            reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(&args));
  }
}
