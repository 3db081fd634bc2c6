# The core's libraries in a cross build, where the build machine's own cannot be linked.
#
# ICU: the static common library that scripts/test-windows builds from ICU's source with
# cmake/icu (its package folder given as ICU_DIR).
find_package(ICU CONFIG REQUIRED)
add_library(tolvane_icu INTERFACE)
target_link_libraries(tolvane_icu INTERFACE ICU::uc)

# nlohmann/json is headers only, so the build machine's package serves, but its folder is
# /usr/include: handed to the cross compiler, that would put the build machine's C library headers
# before the target's. A copy of the nlohmann folder alone takes its place.
find_package(nlohmann_json 3.10 REQUIRED NO_CMAKE_FIND_ROOT_PATH)
get_target_property(_json_include nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
find_path(_json_header nlohmann/json.hpp PATHS ${_json_include} NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(_json_copy "${CMAKE_BINARY_DIR}/nlohmann_json/include")
file(COPY "${_json_header}/nlohmann" DESTINATION "${_json_copy}")
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES
                                                              "${_json_copy}")
