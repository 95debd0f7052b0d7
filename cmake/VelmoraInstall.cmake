# Where `cmake --install` puts the programs and their data, as a Debian system expects them. The
# Debian packages are made of the same tree by debian/rules (scripts/make_deb.sh): msg2pst takes
# bin/msg2pst and its manual page, velmora-msg2pst the rest (debian/*.install).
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
