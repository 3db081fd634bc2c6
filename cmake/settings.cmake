# Build-time settings, compiled into one generated header, tolvane/build_settings.h. (Which
# yt-dlp runs is also the user's preference at run time; TOLVANE_YTDLP is one of 自动's places.)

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
  # The yt-dlp that scripts/setup installs (on Debian 12 from bookworm-backports): one of the
  # places the program's 自动 looks at run time, beside the user's own installs and PATH, taking
  # the newest. Pass -DTOLVANE_YTDLP=... to name another one.
  set(_ytdlp_default "/usr/bin/yt-dlp")
  set(_out_default "$ENV{HOME}/Desktop/B站下载")
  set(_icon_default "${CMAKE_SOURCE_DIR}/resources/tolvane.png")
endif()

set(TOLVANE_YTDLP "${_ytdlp_default}" CACHE STRING "Absolute path of the yt-dlp executable")
set(TOLVANE_DEFAULT_OUT "${_out_default}" CACHE STRING "Output folder used when the page passes a blank one")
set(TOLVANE_APP_ICON "${_icon_default}" CACHE STRING "Window icon file")
set(TOLVANE_SITE_HOST "www.bilibili.com" CACHE STRING "Host name of the video site's pages")

# Say which yt-dlp the program will run, and warn when it is missing or too old for the site.
if(NOT WIN32)
  set(_ytdlp_minimum "2025.04.30") # older ones fail on the site as it is today
  execute_process(COMMAND "${TOLVANE_YTDLP}" --version
                  RESULT_VARIABLE _ytdlp_status OUTPUT_VARIABLE _ytdlp_version
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET TIMEOUT 60)
  if(NOT _ytdlp_status EQUAL 0 OR NOT _ytdlp_version MATCHES "^[0-9]+(\\.[0-9]+)+$")
    message(WARNING "TOLVANE_YTDLP=${TOLVANE_YTDLP} does not run as yt-dlp; run scripts/setup "
                    "or pass -DTOLVANE_YTDLP=/path/to/yt-dlp")
  elseif(_ytdlp_version VERSION_LESS _ytdlp_minimum)
    message(WARNING "TOLVANE_YTDLP=${TOLVANE_YTDLP} is yt-dlp ${_ytdlp_version}, older than "
                    "${_ytdlp_minimum}: it cannot read today's Bilibili pages. Run scripts/setup "
                    "or pass -DTOLVANE_YTDLP=/path/to/a/newer/yt-dlp")
  else()
    message(STATUS "yt-dlp: ${TOLVANE_YTDLP} (${_ytdlp_version})")
  endif()
  find_program(_ytdlp_on_path yt-dlp NO_CACHE)
  if(_ytdlp_on_path)
    file(REAL_PATH "${_ytdlp_on_path}" _ytdlp_on_path_real)
    file(REAL_PATH "${TOLVANE_YTDLP}" _ytdlp_chosen_real)
    if(NOT _ytdlp_on_path_real STREQUAL _ytdlp_chosen_real)
      message(STATUS "yt-dlp: ${_ytdlp_on_path}, first on PATH, is not the one compiled in; "
                     "the program's 自动 runs the newer of the two")
    endif()
  endif()
endif()

set(TOLVANE_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in ${TOLVANE_GENERATED_DIR}/tolvane/build_settings.h @ONLY)
