# The release package of the Windows build: `ninja package` makes
# Wexley1-<version>-windows-x64.zip in the build folder with the three programs, the user's
# guide, the third-party notices (both with Windows line ends) and SHA256SUMS of those files.
# The files are staged in package-files/ on every build, so the package step only zips them.

set(LUMO_PACKAGE_PROGRAMS Wexley1Port Wexley1PalExtractor Wexley1BrxRebuilder)
set(LUMO_PACKAGE_STAGE "${CMAKE_BINARY_DIR}/package-files")

set(lumo_package_inputs "")
foreach(program ${LUMO_PACKAGE_PROGRAMS})
  list(APPEND lumo_package_inputs "$<TARGET_FILE:${program}>")
endforeach()
add_custom_command(
  OUTPUT "${LUMO_PACKAGE_STAGE}/SHA256SUMS"
  COMMAND "${CMAKE_COMMAND}" -DSTAGE=${LUMO_PACKAGE_STAGE} -DVERSION=${PROJECT_VERSION}
          "-DPROGRAMS=${lumo_package_inputs}"
          "-DTEXTS=${PROJECT_SOURCE_DIR}/packaging/README.txt;${PROJECT_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt"
          -P "${PROJECT_SOURCE_DIR}/cmake/stage_package.cmake"
  DEPENDS ${LUMO_PACKAGE_PROGRAMS} "${PROJECT_SOURCE_DIR}/cmake/stage_package.cmake"
          "${PROJECT_SOURCE_DIR}/packaging/README.txt" "${PROJECT_SOURCE_DIR}/packaging/THIRD-PARTY-NOTICES.txt"
  COMMENT "Staging the release package's files"
  VERBATIM)
add_custom_target(package_files ALL DEPENDS "${LUMO_PACKAGE_STAGE}/SHA256SUMS")

install(DIRECTORY "${LUMO_PACKAGE_STAGE}/" DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Wexley1)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "Wexley1-${PROJECT_VERSION}-windows-x64")
# The zip unpacks into one folder of that name.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}")
include(CPack)
