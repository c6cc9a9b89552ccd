# The upload engine: sources, the service host list generated from config/service.json, the
# installation settings file, and the HTTP and IDNA libraries.
include(GNUInstallDirs)

target_sources(tolva_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/allow_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/answer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_feed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multipart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/result_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reuse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/source_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/viewer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/settings.cpp
)

# config/service.json -> generated/core/service_hosts.h. Re-run whenever the data file changes.
set(tolva_service_json ${PROJECT_SOURCE_DIR}/config/service.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tolva_service_json})
file(READ ${tolva_service_json} tolva_service_text)
string(JSON tolva_main_host GET "${tolva_service_text}" mainHost)
string(JSON tolva_host_count LENGTH "${tolva_service_text}" allowedHosts)
if(NOT tolva_host_count EQUAL 6)
  message(FATAL_ERROR "config/service.json: allowedHosts must list six host names")
endif()
set(tolva_host_lines "")
set(tolva_main_listed FALSE)
math(EXPR tolva_last "${tolva_host_count} - 1")
foreach(i RANGE ${tolva_last})
  string(JSON host GET "${tolva_service_text}" allowedHosts ${i})
  if(NOT host MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?$")
    message(FATAL_ERROR "config/service.json: '${host}' is not a lower-case host name")
  endif()
  if(host STREQUAL tolva_main_host)
    set(tolva_main_listed TRUE)
  endif()
  string(APPEND tolva_host_lines "    \"${host}\",\n")
endforeach()
if(NOT tolva_main_listed)
  message(FATAL_ERROR "config/service.json: mainHost must be one of allowedHosts")
endif()
set(tolva_generated_dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${tolva_generated_dir}/core/service_hosts.h CONTENT
"// Generated from config/service.json by native/core/upload/upload.cmake. Do not edit.
#pragma once

#include <array>
#include <string_view>

namespace tolva {

inline constexpr std::array<std::string_view, ${tolva_host_count}> kServiceHosts{
${tolva_host_lines}};
inline constexpr std::string_view kServiceMainHost = \"${tolva_main_host}\";

}  // namespace tolva
" @ONLY)
target_include_directories(tolva_core PUBLIC ${tolva_generated_dir})

# Installation settings: installed under <prefix>/share, and copied to the same place in the
# build tree so that build/bin programs find them beside themselves.
set(tolva_settings_rel ${CMAKE_INSTALL_DATADIR}/tolva-uploader)
configure_file(${PROJECT_SOURCE_DIR}/config/settings.json
  ${CMAKE_BINARY_DIR}/${tolva_settings_rel}/settings.json COPYONLY)
install(FILES ${PROJECT_SOURCE_DIR}/config/settings.json DESTINATION ${tolva_settings_rel})
if(WIN32)
  # A Windows program finds its copy in its own folder.
  configure_file(${PROJECT_SOURCE_DIR}/config/settings.json
    ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/settings.json COPYONLY)
endif()
target_compile_definitions(tolva_core PRIVATE
  TOLVA_INSTALLED_SETTINGS="${CMAKE_INSTALL_FULL_DATADIR}/tolva-uploader/settings.json"
  TOLVA_SETTINGS_BESIDE_PROGRAM="../${tolva_settings_rel}/settings.json")

# The engine's test seam (CA file, shortened time-outs) exists only where the tests are built.
if(TOLVA_BUILD_TESTS)
  target_compile_definitions(tolva_core PRIVATE TOLVA_TEST_SEAMS)
endif()

pkg_check_modules(TOLVA_CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl>=7.85)
pkg_check_modules(TOLVA_IDN2 REQUIRED IMPORTED_TARGET libidn2)
target_link_libraries(tolva_core PRIVATE PkgConfig::TOLVA_CURL PkgConfig::TOLVA_IDN2)

# Location data removal: the container walkers in every build; TIFF files with Exiv2, which the
# Windows build does not have (it refuses to send a TIFF without its location data).
target_sources(tolva_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/location.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location_exif.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location_walk.cpp)
if(WIN32)
  target_sources(tolva_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/location_none.cpp)
else()
  target_sources(tolva_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/location_exiv2.cpp)
  pkg_check_modules(TOLVA_EXIV2 REQUIRED IMPORTED_TARGET GLOBAL exiv2>=0.27)
  target_link_libraries(tolva_core PRIVATE PkgConfig::TOLVA_EXIV2)
endif()
