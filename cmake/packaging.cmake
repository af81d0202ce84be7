# Installation and packages: a Debian package from a Linux build, a zip
# from the Windows one; included from the top CMakeLists.txt, whose
# directory the relative paths here are taken from.
include(GNUInstallDirs)
# Reproducible packages: the commit's own time stands in for
# SOURCE_DATE_EPOCH when that is not set. The manual page's date comes from
# it (string(TIMESTAMP) reads the variable), and so do the file times in the
# packages (CPack reads it, from the file below, when it writes them).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(CASEGEN_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE CASEGEN_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()
if(CASEGEN_EPOCH MATCHES "^[0-9]+$")
  set(ENV{SOURCE_DATE_EPOCH} "${CASEGEN_EPOCH}")
  # The zip's DOS times are local times: in UTC, whatever the time zone.
  file(WRITE ${PROJECT_BINARY_DIR}/package-epoch.cmake
       "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${CASEGEN_EPOCH})\nendif()\n"
       "set(ENV{TZ} UTC)\n")
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package-epoch.cmake)
else()
  message(STATUS "No commit time or SOURCE_DATE_EPOCH: the packages carry today's date")
endif()
string(TIMESTAMP CASEGEN_DATE "%Y-%m-%d" UTC)
configure_file(man/casegen.1.in casegen.1 @ONLY)
# The Windows zip's README names the folder that the zip unpacks into;
# configured on every build, for the test of the zip's texts.
configure_file(packaging/README-windows.txt README-windows.txt @ONLY)
if(WIN32)
  # The zip: the manual page as plain text, in the Windows build's words, a
  # README of the program's own for Windows, the license and a sample sizes
  # file, all with CR LF line breaks, so that Notepad shows them.
  set(texts README.txt LICENSE.txt sizes.txt)
  find_program(GROFF groff)
  if(GROFF)
    list(APPEND texts casegen.txt)
    add_custom_command(OUTPUT casegen.txt
      COMMAND ${CMAKE_COMMAND} -DGROFF=${GROFF} -DINPUT=${PROJECT_BINARY_DIR}/casegen.1
              -DOUTPUT=${PROJECT_BINARY_DIR}/casegen.txt
              -P ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake
      DEPENDS ${PROJECT_BINARY_DIR}/casegen.1 cmake/windows-text.cmake
      VERBATIM)
    install(FILES ${PROJECT_BINARY_DIR}/casegen.txt DESTINATION .)
  else()
    install(CODE "message(FATAL_ERROR \"casegen.txt, the manual page as plain text, needs groff\")")
  endif()
  function(windows_text name source)
    add_custom_command(OUTPUT ${name}
      COMMAND ${CMAKE_COMMAND} -DINPUT=${source} -DOUTPUT=${PROJECT_BINARY_DIR}/${name}
              -P ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake
      DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/windows-text.cmake
      VERBATIM)
    install(FILES ${PROJECT_BINARY_DIR}/${name} DESTINATION .)
  endfunction()
  windows_text(README.txt ${PROJECT_BINARY_DIR}/README-windows.txt)
  windows_text(LICENSE.txt ${PROJECT_SOURCE_DIR}/LICENSE)
  windows_text(sizes.txt ${PROJECT_SOURCE_DIR}/examples/sizes.txt)
  add_custom_target(windows_texts ALL DEPENDS ${texts})
  install(TARGETS casegen RUNTIME DESTINATION .)
else()
  # The Debian package: the manual page and the changelog compressed as
  # Debian's tools compress them, without a name or a time in the header,
  # so that two builds give the same bytes.
  find_program(GZIP gzip REQUIRED)
  set(CASEGEN_DEBIAN_RELEASE 1)
  file(STRINGS packaging/changelog changelog_top LIMIT_COUNT 1)
  if(NOT changelog_top MATCHES "^casegen \\(${PROJECT_VERSION}-${CASEGEN_DEBIAN_RELEASE}\\) ")
    message(FATAL_ERROR "packaging/changelog has no entry for ${PROJECT_VERSION}-${CASEGEN_DEBIAN_RELEASE} "
                        "at its top: the version is set in project(), the package's release beside it")
  endif()
  add_custom_command(OUTPUT casegen.1.gz
    COMMAND ${GZIP} -9n -c ${PROJECT_BINARY_DIR}/casegen.1 > casegen.1.gz
    DEPENDS ${PROJECT_BINARY_DIR}/casegen.1)
  add_custom_command(OUTPUT changelog.Debian.gz
    COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > changelog.Debian.gz
    DEPENDS packaging/changelog)
  add_custom_target(compressed_docs ALL DEPENDS casegen.1.gz changelog.Debian.gz)
  install(TARGETS casegen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (the package's) drops the compilers' notes too.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/casegen\"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")
  install(FILES ${PROJECT_BINARY_DIR}/casegen.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  # What only a Debian package holds, the package's changelog and lintian's
  # override, is a component of its own that a plain install leaves out;
  # the package (CPack, below) installs it beside the rest.
  install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME casegen COMPONENT debian EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME casegen)
set(CPACK_PACKAGE_VENDOR "casegen project")
set(CPACK_PACKAGE_CONTACT "casegen developers <maintainers@casegen.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "writes the test data of one judging problem")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-i686)
  # One folder, casegen-VERSION-windows-i686, as the zip's name.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${CASEGEN_DEBIAN_RELEASE})
  # Debian's prefix, whatever the install prefix of a plain install is.
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # The files of every install, and the Debian-only ones.
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${PROJECT_BINARY_DIR};${PROJECT_NAME};Unspecified;/"
      "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
  set(CPACK_DEBIAN_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "casegen reads a family count and the case sizes from a file or standard
input and writes each test case as an input file and an answer file, from
three families: constant, random and single-peak. With --newline=crlf its
files are byte for byte those of the original 32-bit Windows generator,
written as fast as the file system takes them; a failed or interrupted run
leaves no half-written case behind, and --check compares a set in place.")
endif()
include(CPack)
