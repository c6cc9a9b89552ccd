# The release build's link settings and the Debian package (CPack, `cpack -G DEB`).
# Included before the targets are defined, so that the settings below reach every target.

# Release programs keep only the code they use. The static libraries' symbols are not exported
# (WebKitGTK's link flags export every symbol of the program), so the linker can drop what no
# program calls: the engine's test-only overrides among it.
add_compile_options($<$<CONFIG:Release>:-ffunction-sections> $<$<CONFIG:Release>:-fdata-sections>)
add_link_options($<$<CONFIG:Release>:LINKER:--gc-sections> $<$<CONFIG:Release>:LINKER:--exclude-libs,ALL>)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolva-uploader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tolva")
set(CPACK_PACKAGE_CONTACT "Tolva Uploader maintainers <uploader@tolva.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Uploads many images at once and copies their links")
set(CPACK_PACKAGE_DESCRIPTION
"Tolva Uploader uploads many images at once to the Tolva image service and
turns the results into ready-to-paste links and embed codes: viewer link,
direct URL, BBCode, Markdown or HTML, copied or exported as a text file or
a spreadsheet workbook. Drop images or whole folders on its window.
.
The package also holds tolva-cli, which runs the same commands from a
terminal.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tolva.example/")
# Depends: the fonts that draw every language of the window (Noto Sans, which the style sheet names
# first, and the other scripts; CJK apart), then the libraries the programs link (dpkg-shlibdeps
# adds those). The fonts are a dependency, not a recommendation: without them a dozen languages
# show empty boxes and the others a wider fall-back font than the layout was made for, and an
# install without recommended packages is common. Uploads follow the desktop's proxy settings
# through GIO's proxy modules (glib-networking), which read GNOME's schema
# (gsettings-desktop-schemas).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-noto-core, fonts-noto-cjk, glib-networking, gsettings-desktop-schemas")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Uploads verify TLS against the system's certificates; account keys need a Secret Service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, gnome-keyring | keepassxc")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The files go where the programs were built to look for them (the compiled-in settings path).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES OFF)  # the release check below reads the symbol tables

# Before the package is made, the staged programs are checked: no automation, no test hooks.
set(CPACK_TOLVA_AUTOMATION ${TOLVA_AUTOMATION})
set(CPACK_TOLVA_CHECK_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/check-release-binaries.sh)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake)

include(CPack)
