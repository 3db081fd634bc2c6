# The WebView2 SDK for the Windows host: WebView2.h and the loader DLL. Taken at configure time
# with the .NET client's restore into the build folder (never into the source tree), from the
# package sources the machine's NuGet configuration names; TOLVANE_WEBVIEW2_SDK points at an SDK
# already on disk (the folder holding build/native/include/WebView2.h) and skips the restore.
#
# Defines the interface target tolvane_webview2 (the headers) and TOLVANE_WEBVIEW2_LOADER (the
# x64 WebView2Loader.dll, which the host loads at run time and ships beside tolvane.exe).

set(TOLVANE_WEBVIEW2_VERSION "1.0.4314.35" CACHE STRING "Version of Microsoft.Web.WebView2 to restore")
set(TOLVANE_WEBVIEW2_SDK "" CACHE PATH "An unpacked Microsoft.Web.WebView2 package; blank: restore it")

function(_tolvane_restore_webview2 out_sdk)
  set(_folder "${CMAKE_BINARY_DIR}/webview2")
  string(TOLOWER "${_folder}/packages/microsoft.web.webview2/${TOLVANE_WEBVIEW2_VERSION}" _sdk)
  if(EXISTS "${_sdk}/build/native/include/WebView2.h")
    set(${out_sdk} "${_sdk}" PARENT_SCOPE)
    return()
  endif()
  find_program(TOLVANE_DOTNET dotnet)
  if(NOT TOLVANE_DOTNET)
    message(FATAL_ERROR "The Windows host needs the WebView2 SDK: install the .NET SDK (dotnet) "
                        "to restore Microsoft.Web.WebView2 ${TOLVANE_WEBVIEW2_VERSION}, or give an "
                        "unpacked package with -DTOLVANE_WEBVIEW2_SDK=/path/to/it")
  endif()
  configure_file("${CMAKE_SOURCE_DIR}/cmake/webview2_sdk.csproj.in"
                 "${_folder}/webview2_sdk.csproj" @ONLY)
  message(STATUS "WebView2 SDK: restoring Microsoft.Web.WebView2 ${TOLVANE_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND "${TOLVANE_DOTNET}" restore "${_folder}/webview2_sdk.csproj"
            --packages "${_folder}/packages" --nologo --verbosity quiet
    WORKING_DIRECTORY "${_folder}"
    RESULT_VARIABLE _status OUTPUT_VARIABLE _output ERROR_VARIABLE _output TIMEOUT 600)
  if(NOT _status EQUAL 0 OR NOT EXISTS "${_sdk}/build/native/include/WebView2.h")
    message(FATAL_ERROR "Restoring Microsoft.Web.WebView2 ${TOLVANE_WEBVIEW2_VERSION} failed "
                        "(${_status}):\n${_output}\nGive an unpacked package with "
                        "-DTOLVANE_WEBVIEW2_SDK=/path/to/it")
  endif()
  set(${out_sdk} "${_sdk}" PARENT_SCOPE)
endfunction()

if(TOLVANE_WEBVIEW2_SDK)
  set(_webview2_sdk "${TOLVANE_WEBVIEW2_SDK}")
else()
  _tolvane_restore_webview2(_webview2_sdk)
endif()
if(NOT EXISTS "${_webview2_sdk}/build/native/include/WebView2.h")
  message(FATAL_ERROR "${_webview2_sdk} holds no build/native/include/WebView2.h: not a "
                      "Microsoft.Web.WebView2 package")
endif()
message(STATUS "WebView2 SDK: ${_webview2_sdk}")

add_library(tolvane_webview2 INTERFACE)
# SYSTEM: the SDK's generated header is not ours to keep free of warnings.
# MinGW lacks EventToken.h, which the SDK header includes: app/mingw has the one type it needs.
target_include_directories(tolvane_webview2 SYSTEM INTERFACE "${_webview2_sdk}/build/native/include"
                                                              "${CMAKE_SOURCE_DIR}/app/mingw")
set(TOLVANE_WEBVIEW2_LOADER "${_webview2_sdk}/build/native/x64/WebView2Loader.dll")
