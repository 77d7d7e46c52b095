# What `cmake --install` puts under the prefix:
#
#   bin/rawbench -> ../libexec/rawbench/Rawbench    the program, found by its link
#   bin/RawbenchSetup                               the per-user installer (component "setup")
#   libexec/rawbench/{Rawbench, ui.btb}             the program beside its packed script
#   libexec/rawbench/Rawbench-User-Guide.html       the user guide, beside the program as Help looks
#   libexec/rawbench/{uninstall.cmake, desktop-caches.cmake, install-manifest.txt}
#                                                   what removes this install again
#   share/applications/<id>.desktop                 the menu entry, pointing at the prefix
#   share/icons/hicolor/<n>x<n>/apps/<id>.png       the icon, 16 to 256 pixels
#   share/mime/packages/rawbench.xml                the type of the raw files
#   share/metainfo/<id>.metainfo.xml                what software centres show of it
#   share/man/man1/rawbench.1.gz                    the manual page
#   share/doc/rawbench/{copyright, changelog.gz}    the licence and the release
#
# Before anything is copied every file to install is checked to have been built and
# every destination to be writable, so that nothing is left half done. Files of other
# programs are never touched; a menu entry or type file of ours that another program
# put there is kept and reported.
include(GNUInstallDirs)

set(RB_INSTALL_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/rawbench)
set(RB_INSTALL_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/rawbench)
set(RB_INSTALL_DIRS
  ${CMAKE_INSTALL_BINDIR}
  ${RB_INSTALL_PROGRAM_DIR}
  ${CMAKE_INSTALL_DATADIR}/applications
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor
  ${CMAKE_INSTALL_DATADIR}/mime/packages
  ${CMAKE_INSTALL_DATADIR}/metainfo
  ${CMAKE_INSTALL_MANDIR}/man1
  ${RB_INSTALL_DOC_DIR})
# Written once every folder has made its targets: what the install copies, for the check.
set(RB_INSTALL_INPUTS_FILE ${CMAKE_BINARY_DIR}/install-inputs.txt)

# First of all install rules, before any folder adds its own.
install(CODE "set(RB_INSTALL_DIRS \"${RB_INSTALL_DIRS}\")
if(NOT DEFINED RB_INSTALL_INPUTS_FILE)
  set(RB_INSTALL_INPUTS_FILE \"${RB_INSTALL_INPUTS_FILE}\")
endif()
set(RB_INSTALL_ICON_DIR \"${CMAKE_INSTALL_DATADIR}/icons/hicolor\")
set(RB_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
include(\"${CMAKE_SOURCE_DIR}/cmake/InstallSteps.cmake\")
rb_install_check()")

# The maintainer that the package and its changelog name.
set(RB_PACKAGE_MAINTAINER "The Rawbench developers <rawbench@example.invalid>")

# The manual page and the changelog compressed as Debian's policy asks ("gzip -9n": no
# name and no time in the header, so the same text always gives the same bytes). The
# changelog of this native package names the release: its version and date.
function(rb_package_documents)
  find_program(RB_GZIP gzip REQUIRED)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C date -u -R -d "${RB_RELEASE_DATE} 12:00"
                  OUTPUT_VARIABLE released OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "The release date ${RB_RELEASE_DATE} does not read")
  endif()
  file(WRITE ${RB_DESKTOP_PACKAGE_DIR}/changelog
       "rawbench (${RB_VERSION}) unstable; urgency=medium\n\n"
       "  * Rawbench ${RB_VERSION}, build ${RB_BUILD_NUMBER}.\n\n"
       " -- ${RB_PACKAGE_MAINTAINER}  ${released}\n")
  foreach(document ${RB_DESKTOP_PACKAGE_DIR}/rawbench.1 ${RB_DESKTOP_PACKAGE_DIR}/changelog)
    execute_process(COMMAND ${RB_GZIP} -9nc ${document} OUTPUT_FILE ${document}.gz RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${document} could not be compressed")
    endif()
  endforeach()
endfunction()

function(rb_install_rules)
  if(NOT TARGET Rawbench)
    return()
  endif()
  set(guides)
  file(GLOB guides CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/app/guide/*.html)
  # Each line: the component that installs the file, a tab, the file.
  set(inputs "Unspecified\t$<TARGET_FILE:Rawbench>\nUnspecified\t${RB_APP_BUNDLE}\n")
  string(APPEND inputs "Unspecified\t${RB_ICON_THEME_DIR}/256x256/apps/${RB_APP_ID}.png\n")
  install(TARGETS Rawbench RUNTIME DESTINATION ${RB_INSTALL_PROGRAM_DIR})
  install(FILES ${RB_APP_BUNDLE} ${guides} DESTINATION ${RB_INSTALL_PROGRAM_DIR})
  if(DEFINED RB_SETUP_EXECUTABLE)
    install(PROGRAMS ${RB_SETUP_EXECUTABLE} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT setup)
    string(APPEND inputs "setup\t${RB_SETUP_EXECUTABLE}\n")
  endif()
  file(GENERATE OUTPUT ${RB_INSTALL_INPUTS_FILE} CONTENT "${inputs}")
  install(DIRECTORY ${RB_ICON_THEME_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
  rb_package_documents()
  install(FILES ${RB_DESKTOP_PACKAGE_DIR}/rawbench.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${RB_DESKTOP_PACKAGE_DIR}/changelog.gz DESTINATION ${RB_INSTALL_DOC_DIR})
  install(FILES ${RB_DESKTOP_PACKAGE_DIR}/${RB_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${RB_INSTALL_DOC_DIR} RENAME copyright)
  install(CODE "set(RB_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(RB_INSTALL_PROGRAM_DIR \"${RB_INSTALL_PROGRAM_DIR}\")
set(RB_INSTALL_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
set(RB_APP_ID \"${RB_APP_ID}\")
set(RB_DESKTOP_TEMPLATE \"${RB_DESKTOP_PACKAGE_DIR}/rawbench.desktop.in\")
set(RB_MIME_PACKAGE \"${CMAKE_SOURCE_DIR}/app/desktop/rawbench-mime.xml\")
set(RB_UNINSTALL_SCRIPT \"${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake\")
include(\"${CMAKE_SOURCE_DIR}/cmake/InstallSteps.cmake\")
rb_install_finish()")

  # Removes the install at the configured prefix; one made with --prefix is removed
  # by the uninstall.cmake it put there.
  add_custom_target(uninstall
                    COMMAND ${CMAKE_COMMAND}
                            -DRB_MANIFEST=${CMAKE_INSTALL_PREFIX}/${RB_INSTALL_PROGRAM_DIR}/install-manifest.txt
                            -P ${CMAKE_SOURCE_DIR}/cmake/Uninstall.cmake
                    VERBATIM)
endfunction()
# After every folder has made its targets.
cmake_language(DEFER CALL rb_install_rules)
