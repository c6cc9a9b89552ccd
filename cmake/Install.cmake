# Lays the program out as a Linux desktop program under CMAKE_INSTALL_PREFIX: the desktop entry,
# the icons in the hicolor theme, the AppStream metadata and the manual pages. The executables and
# the installation settings file come with their own targets' install rules.
include(GNUInstallDirs)

set(TOLVA_APP_ID com.tolva.uploader)
# The day the version in project() was released; change both together.
set(TOLVA_RELEASE_DATE 2026-12-18)

# The service's home page, https://<main host>/, from the same data file the upload engine uses.
file(READ ${PROJECT_SOURCE_DIR}/config/service.json tolva_install_service_text)
string(JSON tolva_install_main_host GET "${tolva_install_service_text}" mainHost)
set(TOLVA_HOME_URL "https://${tolva_install_main_host}/")
set(TOLVA_SCREENSHOT_URL "${TOLVA_HOME_URL}desktop/screenshot.png" CACHE STRING
    "Published address of the main window's screenshot named in the AppStream metadata")

set(tolva_packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(tolva_packaging_out ${CMAKE_BINARY_DIR}/packaging)

# Manual pages, compressed as Debian ships them (no name or time stamp in the gzip header).
find_program(TOLVA_GZIP gzip REQUIRED)
set(tolva_man_pages tolva-cli.1)
if(TARGET tolva-uploader)
  list(APPEND tolva_man_pages tolva-uploader.1)
endif()
set(tolva_man_outputs "")
foreach(page IN LISTS tolva_man_pages)
  add_custom_command(OUTPUT ${tolva_packaging_out}/${page}.gz
    COMMAND ${TOLVA_GZIP} -9 -n -c ${tolva_packaging_dir}/${page} > ${tolva_packaging_out}/${page}.gz
    DEPENDS ${tolva_packaging_dir}/${page}
    COMMENT "Compressing the manual page ${page}"
    VERBATIM)
  list(APPEND tolva_man_outputs ${tolva_packaging_out}/${page}.gz)
endforeach()
add_custom_target(tolva_man_pages ALL DEPENDS ${tolva_man_outputs})
install(FILES ${tolva_man_outputs} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Everything else belongs to the desktop program, built only with the shell.
if(TARGET tolva-uploader)
  # The desktop entry and the AppStream metadata, with their texts in every language of the page's
  # dictionaries: written at build time, again whenever a dictionary or a template changes.
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(tolva_i18n_data ${PROJECT_SOURCE_DIR}/src/locales/i18n-data.js)
  set(tolva_translate ${tolva_packaging_dir}/translate_menu_entry.py)
  configure_file(${tolva_packaging_dir}/${TOLVA_APP_ID}.metainfo.xml.in
    ${tolva_packaging_out}/${TOLVA_APP_ID}.metainfo.xml.in @ONLY)
  add_custom_command(OUTPUT ${tolva_packaging_out}/${TOLVA_APP_ID}.desktop
    COMMAND ${Python3_EXECUTABLE} ${tolva_translate} --i18n ${tolva_i18n_data} --kind desktop
            ${tolva_packaging_dir}/${TOLVA_APP_ID}.desktop.in
            ${tolva_packaging_out}/${TOLVA_APP_ID}.desktop
    DEPENDS ${tolva_translate} ${tolva_i18n_data} ${tolva_packaging_dir}/${TOLVA_APP_ID}.desktop.in
    COMMENT "Writing the desktop entry in every language"
    VERBATIM)
  add_custom_command(OUTPUT ${tolva_packaging_out}/${TOLVA_APP_ID}.metainfo.xml
    COMMAND ${Python3_EXECUTABLE} ${tolva_translate} --i18n ${tolva_i18n_data} --kind metainfo
            ${tolva_packaging_out}/${TOLVA_APP_ID}.metainfo.xml.in
            ${tolva_packaging_out}/${TOLVA_APP_ID}.metainfo.xml
    DEPENDS ${tolva_translate} ${tolva_i18n_data}
            ${tolva_packaging_out}/${TOLVA_APP_ID}.metainfo.xml.in
    COMMENT "Writing the AppStream metadata in every language"
    VERBATIM)
  add_custom_target(tolva_menu_entry ALL DEPENDS ${tolva_packaging_out}/${TOLVA_APP_ID}.desktop
                                                 ${tolva_packaging_out}/${TOLVA_APP_ID}.metainfo.xml)
  install(FILES ${tolva_packaging_out}/${TOLVA_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${tolva_packaging_out}/${TOLVA_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

  # The application icons by their pixel size, all rendered from icons/icon.svg by
  # scripts/make_icons.sh and kept in the tree (the window takes the same files); the 256 px one
  # is the 128 px icon at scale 2. The SVG itself is the scalable icon.
  set(tolva_icons
    "16x16.png=16x16"
    "24x24.png=24x24"
    "32x32.png=32x32"
    "48x48.png=48x48"
    "64x64.png=64x64"
    "128x128.png=128x128"
    "128x128@2x.png=256x256"
    "icon.png=512x512"
    "icon.svg=scalable")
  foreach(entry IN LISTS tolva_icons)
    string(REPLACE "=" ";" entry "${entry}")
    list(GET entry 0 file)
    list(GET entry 1 size)
    # A missing one would give a package without its menu icon at that size, so stop here.
    if(NOT EXISTS ${PROJECT_SOURCE_DIR}/icons/${file})
      message(FATAL_ERROR "icons/${file} is missing (scripts/make_icons.sh renders it)")
    endif()
    get_filename_component(extension ${file} LAST_EXT)
    install(FILES ${PROJECT_SOURCE_DIR}/icons/${file}
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
      RENAME ${TOLVA_APP_ID}${extension})
  endforeach()
endif()
