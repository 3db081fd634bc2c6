// What the stand-in WebView2Loader.dll (fake_webview2.cpp) lets a test see and do: the real host
// drives its fake environment, controller, view and settings, which record what they were told;
// the test reads that back and plays the page's part (a message, a navigation, a new window).
// Texts are UTF-16, as the engine's own; all on the thread that runs the window.
#pragma once

#include <cstdint>

#ifdef TOLVANE_FAKE_WEBVIEW2_BUILD
#define TOLVANE_FAKE_API extern "C" __declspec(dllexport)
#else
#define TOLVANE_FAKE_API extern "C" __declspec(dllimport)
#endif

// Whether GetAvailableCoreWebView2BrowserVersionString names a runtime (it does at first).
TOLVANE_FAKE_API void fake_webview2_set_runtime(int present);
// How many texts of a kind were recorded, and one of them (nullptr past the end). Kinds:
// "navigated" (Navigate), "script" (AddScriptToExecuteOnDocumentCreated), "executed"
// (ExecuteScript), "posted" (PostWebMessageAsJson), "mapping" (host, then folder), "reloaded",
// "user_data_folder".
TOLVANE_FAKE_API int fake_webview2_count(const char* kind);
TOLVANE_FAKE_API const wchar_t* fake_webview2_text(const char* kind, int index);
// A recorded value, -1 when never set: "context_menus", "devtools", "zoom", "status_bar",
// "accelerator_keys", "web_messages" (0 or 1), "background" (0xAARRGGBB), "bounds_width",
// "bounds_height", "controllers" (made so far), "foreign_thread_calls" (calls into the view from
// a thread other than the one that made it).
TOLVANE_FAKE_API std::int64_t fake_webview2_value(const char* kind);
// The page's side: a web message (its JSON) to the host; a navigation (answers whether the host
// cancelled it); a new window asked for (answers whether the host handled it); the navigation
// completed (successfully or not); the engine's process failed (a
// COREWEBVIEW2_PROCESS_FAILED_KIND: the host's handler runs inside the call, its dialog too).
TOLVANE_FAKE_API void fake_webview2_page_posts(const wchar_t* json);
TOLVANE_FAKE_API int fake_webview2_page_navigates(const wchar_t* uri);
TOLVANE_FAKE_API int fake_webview2_page_opens_window(const wchar_t* uri);
TOLVANE_FAKE_API void fake_webview2_page_loads(int success);
TOLVANE_FAKE_API void fake_webview2_process_fails(int kind);
