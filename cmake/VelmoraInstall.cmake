# Where `cmake --install` puts the programs and their data, as a Debian system expects them, and
# the .deb that CPack makes of the same tree (scripts/make_deb.sh).
#
#   bin/                                 velmora-msg2pst, msg2pst
#   share/velmora-msg2pst/               the help page, velmora-about.ini
#   share/applications/                  velmora-msg2pst.desktop
#   share/icons/hicolor/NxN/apps/        velmora-msg2pst.png, drawn at build time
#   share/man/man1/                      msg2pst.1.gz, velmora-msg2pst.1.gz
#
# An installed window program finds its data in share/velmora-msg2pst and writes its run log to the
# user's state folder (app/program_folders.h).
include(GNUInstallDirs)

set(VELMORA_DATA_DIR ${CMAKE_INSTALL_DATADIR}/velmora-msg2pst)

install(TARGETS msg2pst RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/man/msg2pst.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(VELMORA_GUI)
  install(TARGETS velmora-msg2pst RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES "${PROJECT_SOURCE_DIR}/res/help/Velmora Msg to Pst Converter.html"
                ${PROJECT_SOURCE_DIR}/res/about/velmora-about.ini
          DESTINATION ${VELMORA_DATA_DIR})
  install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/velmora-msg2pst.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  foreach(size IN LISTS VELMORA_ICON_SIZES)
    install(FILES ${VELMORA_ICON_DIR}/${size}x${size}/apps/velmora-msg2pst.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/man/velmora-msg2pst.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# Debian compresses manual pages; man reads them either way.
install(CODE [[
  foreach(page msg2pst.1 velmora-msg2pst.1)
    set(file "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/man/man1/${page}")
    if(EXISTS "${file}")
      execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed")
      endif()
    endif()
  endforeach()
]])

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora-msg2pst)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Velmora <support@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Converts Outlook .msg files into one new Outlook .pst store")
set(CPACK_PACKAGE_DESCRIPTION
  "A two-page window (velmora-msg2pst) and a command line (msg2pst) that turn a pile of Outlook .msg files into one new Unicode Outlook .pst store, without Outlook. The message reader and the store writer are the program's own, written from Microsoft's public format documents.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages come from dpkg-shlibdeps; the window also needs Qt's platform
# plugins, which no binary links to, and opens its help page through xdg-open.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(VELMORA_GUI)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
endif()
include(CPack)
