# What `cmake --install` lays down and what `cpack -G DEB` packs: both programs in bin/, the
# menu entry, the icon in the hicolor theme and the app's Info.plist under share/lumaro/, where
# the programs look for it relative to their own folder.
include(GNUInstallDirs)

# Installing (and cpack) takes the two programs as built; it never builds the rest of the tree
# first, so the package of scripts/run.sh's build costs no more compiling.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS Lumaro CorvixHelper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/bin/Info.plist DESTINATION ${CMAKE_INSTALL_DATADIR}/lumaro)

# The entry names the installed program by its full path, so the menu starts this copy even
# where the prefix is not on PATH. The prefix is the one of the install itself (`--prefix`, or
# the package's /usr), so the entry is written when installing, not when configuring.
install(CODE "
  set(LUMARO_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/Lumaro\")
  # A path the entry format would have to quote: the program's name, found on PATH.
  if(LUMARO_DESKTOP_EXEC MATCHES \"[^-A-Za-z0-9_./+]\")
    set(LUMARO_DESKTOP_EXEC Lumaro)
  endif()
  configure_file(\"${PROJECT_SOURCE_DIR}/data/com.lumaro.mac.desktop.in\"
    \"${PROJECT_BINARY_DIR}/data/install/com.lumaro.mac.desktop\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\"
    TYPE FILE FILES \"${PROJECT_BINARY_DIR}/data/install/com.lumaro.mac.desktop\")
")

foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/com.lumaro.mac-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME com.lumaro.mac.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/com.lumaro.mac.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The Debian package: its dependencies are the packages of the libraries the programs link,
# found by dpkg-shlibdeps. Qt's platform, image and media plugins come with the libraries it
# links; the daemons the app talks to are only recommended, since it runs on without them.
set(CPACK_PACKAGE_NAME lumaro)
set(CPACK_PACKAGE_VERSION ${LUMARO_SHORT_VERSION})
set(CPACK_PACKAGE_VENDOR Lumaro)
set(CPACK_PACKAGE_CONTACT "Lumaro <lumaro@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "computer side of the Lumaro tablet companion")
set(CPACK_PACKAGE_DESCRIPTION
  "A tablet finds this computer, pairs with a signed identity and then uses it as touch pad, keyboard, second display, remote, audio peer and transfer peer. Needs an X11 session.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "avahi-daemon, pulseaudio | pipewire-pulse, qt6-image-formats-plugins")
include(CPack)
