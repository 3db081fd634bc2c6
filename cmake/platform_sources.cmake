# Platform files: foo_posix.cpp or foo_win32.cpp beside the shared foo.cpp. TOLVANE_PLATFORM
# (posix or win32) names the platform being built for.

# Adds the .cpp files of the calling folder to target: every shared one and those of this
# platform; the other platform's files stay out. A file's platform is the end of its name.
function(tolvane_add_folder_sources target)
  if(NOT TOLVANE_PLATFORM MATCHES "^(posix|win32)$")
    message(FATAL_ERROR "TOLVANE_PLATFORM is \"${TOLVANE_PLATFORM}\", not posix or win32")
  endif()
  file(GLOB _files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_file ${_files})
    get_filename_component(_name ${_file} NAME)
    if(_name MATCHES "_(posix|win32)\\.cpp$" AND NOT CMAKE_MATCH_1 STREQUAL TOLVANE_PLATFORM)
      continue()
    endif()
    target_sources(${target} PRIVATE ${_file})
  endforeach()
endfunction()
