# The release build's link settings. Included before the targets are defined, so that they reach
# every target. The Debian packages are made by debhelper from packaging/debian
# (scripts/package.sh), which builds this Release configuration with the distribution's flags.

# Release programs keep only the code they use. The static libraries' symbols are not exported
# (WebKitGTK's link flags export every symbol of the program), so the linker can drop what no
# program calls: the engine's test-only overrides among it.
add_compile_options($<$<CONFIG:Release>:-ffunction-sections> $<$<CONFIG:Release>:-fdata-sections>)
add_link_options($<$<CONFIG:Release>:LINKER:--gc-sections> $<$<CONFIG:Release>:LINKER:--exclude-libs,ALL>)
