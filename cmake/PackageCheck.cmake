# Run by CPack after it has staged the files and before it makes the package: a package must come
# from a build that allows no automation, and its programs must carry no test-only code.
if(CPACK_TOLVA_AUTOMATION)
  message(FATAL_ERROR "This build allows automation (TOLVA_AUTOMATION=ON): it cannot be packaged. "
                      "Build the package with scripts/package.sh.")
endif()
set(tolva_staged_bin "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin")
file(GLOB tolva_programs "${tolva_staged_bin}/*")
if(NOT tolva_programs)
  message(FATAL_ERROR "No programs staged in ${tolva_staged_bin}")
endif()
execute_process(COMMAND ${CPACK_TOLVA_CHECK_SCRIPT} ${tolva_programs} RESULT_VARIABLE tolva_status)
if(NOT tolva_status EQUAL 0)
  message(FATAL_ERROR "The staged programs are not fit for release (see above)")
endif()
