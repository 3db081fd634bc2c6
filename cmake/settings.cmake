# Build-time settings. The program has no runtime configuration: these values are compiled into
# one generated header, tolvane/build_settings.h.

if(WIN32)
  # The building account's per-user Python installation; Windows adds the ".exe" itself. A build
  # on another machine (a cross build from Linux) knows no such account: a guess compiled into the
  # program would fail at its first download, so the path must be given.
  if("$ENV{USERPROFILE}" STREQUAL "" AND NOT DEFINED CACHE{TOLVANE_YTDLP})
    message(FATAL_ERROR
      "TOLVANE_YTDLP is not set, and this build has no Windows user profile to find yt-dlp in "
      "(USERPROFILE is empty, as in a cross build). Give the path of yt-dlp on the machines that "
      "will run the program, e.g. -DTOLVANE_YTDLP='C:\\Tools\\yt-dlp.exe'")
  endif()
  file(TO_NATIVE_PATH "$ENV{USERPROFILE}" _profile)
  set(_ytdlp_default "${_profile}\\AppData\\Local\\Programs\\Python\\Python311\\Scripts\\yt-dlp")
  set(_out_default "D:\\Users\\qorvel\\Desktop\\B站下载")
  set(_icon_default "D:\\Tools\\bili_icon.ico")
else()
  find_program(_ytdlp_found yt-dlp)
  if(_ytdlp_found)
    set(_ytdlp_default "${_ytdlp_found}")
  else()
    set(_ytdlp_default "/usr/bin/yt-dlp")
  endif()
  set(_out_default "$ENV{HOME}/Desktop/B站下载")
  set(_icon_default "${CMAKE_SOURCE_DIR}/resources/tolvane.png")
endif()

set(TOLVANE_YTDLP "${_ytdlp_default}" CACHE STRING "Absolute path of the yt-dlp executable")
set(TOLVANE_DEFAULT_OUT "${_out_default}" CACHE STRING "Output folder used when the page passes a blank one")
set(TOLVANE_APP_ICON "${_icon_default}" CACHE STRING "Window icon file")
set(TOLVANE_SITE_HOST "www.bilibili.com" CACHE STRING "Host name of the video site's pages")

set(TOLVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${TOLVANE_GENERATED_DIR}/tolvane/build_settings.h @ONLY)
