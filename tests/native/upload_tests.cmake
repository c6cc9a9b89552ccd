# The upload engine's tests: its rules, the engine against the loopback servers of tests/servers,
# tolva-cli upload, and the URL parser against Node's URL.
set(tolva_upload_test_defs
  TOLVA_TEST_SERVERS="${PROJECT_SOURCE_DIR}/tests/servers"
  TOLVA_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
  TOLVA_URL_TESTS="${PROJECT_SOURCE_DIR}/tests/url"
  TOLVA_FORMAT_READER="${PROJECT_SOURCE_DIR}/tests/formats/read_back.py")
foreach(name test_upload_rules test_upload_engine test_upload_limits test_upload_order test_upload_cli
             test_upload_progress test_upload_scripts test_upload_failures
             test_url_differential)
  tolva_test(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE PkgConfig::TOLVA_CURL)
  target_compile_definitions(${name} PRIVATE ${tolva_upload_test_defs})
endforeach()

# tolva-cli upload under a pseudo-terminal made by Python's pty module.
target_compile_definitions(test_upload_scripts PRIVATE
  TOLVA_PTY_RUN="${CMAKE_CURRENT_LIST_DIR}/pty_run.py")

# The upload history: the store on real SQLite files, and the records of uploads made through
# the command table and tolva-cli.
tolva_test(test_history test_history_store.cpp test_history_upload.cpp)
target_link_libraries(test_history PRIVATE PkgConfig::TOLVA_CURL PkgConfig::TOLVA_SQLITE)
target_compile_definitions(test_history PRIVATE ${tolva_upload_test_defs}
  TOLVA_XLSX_READER="${PROJECT_SOURCE_DIR}/tests/xlsx/read_workbook.py")

# tolva-cli with the desktop's proxy settings (GSettings, GIO's resolver).
if(TARGET tolva_platform_linux)
  tolva_test(test_upload_desktop_proxy test_upload_desktop_proxy.cpp)
  target_link_libraries(test_upload_desktop_proxy PRIVATE PkgConfig::TOLVA_CURL)
  target_compile_definitions(test_upload_desktop_proxy PRIVATE ${tolva_upload_test_defs})
endif()

# Location data removal: photos with GPS tags made with Exiv2 and ImageMagick, uploaded to the
# loopback server and read back with both.
tolva_test(test_upload_location test_upload_location.cpp)
target_link_libraries(test_upload_location PRIVATE PkgConfig::TOLVA_CURL PkgConfig::TOLVA_EXIV2)
target_compile_definitions(test_upload_location PRIVATE ${tolva_upload_test_defs})
