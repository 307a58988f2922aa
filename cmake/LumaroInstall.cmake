# What `cmake --install` lays down and what `cpack -G DEB` packs: both programs in bin/, the
# menu entry, the icon in the hicolor theme and the app's Info.plist under share/lumaro/, where
# the programs look for it relative to their own folder.
include(GNUInstallDirs)

# Installing (and cpack) takes the two programs as built; it never builds the rest of the tree
# first, so the package of scripts/run.sh's build costs no more compiling.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS Lumaro CorvixHelper RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_BINARY_DIR}/bin/Info.plist DESTINATION ${CMAKE_INSTALL_DATADIR}/lumaro)

# The menu entry is written when installing, not when configuring: its Exec= names the program
# under the prefix of the install itself (`--prefix`, or the package's /usr).
install(CODE "
  set(LUMARO_ENTRY_TEMPLATE \"${PROJECT_SOURCE_DIR}/data/com.lumaro.mac.desktop.in\")
  set(LUMARO_ENTRY_OUTPUT \"${PROJECT_BINARY_DIR}/data/install/com.lumaro.mac.desktop\")
  set(LUMARO_ENTRY_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(LUMARO_ENTRY_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/LumaroDesktopEntry.cmake\")
")

foreach(size 16 24 32 48 64 128 256 512)
  install(FILES ${PROJECT_SOURCE_DIR}/data/icons/com.lumaro.mac-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME com.lumaro.mac.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/com.lumaro.mac.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

# The same pictures beside the built programs, where an install has them (bin/../share), so that
# the app run from the build folder (scripts/run.sh) carries its own icon too.
foreach(size 16 24 32 48 64 128 256 512)
  configure_file(${PROJECT_SOURCE_DIR}/data/icons/com.lumaro.mac-${size}.png
    ${PROJECT_BINARY_DIR}/share/icons/hicolor/${size}x${size}/apps/com.lumaro.mac.png COPYONLY)
endforeach()

# Who answers for the package: its Maintainer field and the signature of its changelog.
set(LUMARO_MAINTAINER "Lumaro developers <dev@lumaro.app>" CACHE STRING
  "Name and mail address of the package's maintainer")

# What Debian asks of every package in its documentation folder: the copyright notice and a
# changelog, compressed at maximum and without a time stamp. The changelog's one entry is dated
# by SOURCE_DATE_EPOCH when it is set, else by the commit the build comes from (two packages of
# one commit are the same), else when configuring.
set(lumaro_saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
if(lumaro_saved_epoch STREQUAL "" AND NOT LUMARO_COMMIT_EPOCH STREQUAL "")
  set(ENV{SOURCE_DATE_EPOCH} "${LUMARO_COMMIT_EPOCH}")
endif()
string(TIMESTAMP LUMARO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${lumaro_saved_epoch}")
set(lumaro_doc ${PROJECT_BINARY_DIR}/data/doc)
configure_file(${PROJECT_SOURCE_DIR}/data/doc/copyright.in ${lumaro_doc}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/data/doc/changelog.in ${lumaro_doc}/changelog @ONLY)
find_program(LUMARO_GZIP gzip REQUIRED)
execute_process(COMMAND ${LUMARO_GZIP} -9nc ${lumaro_doc}/changelog
  OUTPUT_FILE ${lumaro_doc}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${lumaro_doc}/copyright ${lumaro_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumaro)
# A manual page for each program, compressed the same way.
foreach(page Lumaro CorvixHelper)
  configure_file(${PROJECT_SOURCE_DIR}/data/man/${page}.1 ${lumaro_doc}/${page}.1 @ONLY)
  execute_process(COMMAND ${LUMARO_GZIP} -9nc ${lumaro_doc}/${page}.1
    OUTPUT_FILE ${lumaro_doc}/${page}.1.gz COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${lumaro_doc}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The Debian package: its dependencies are the packages of the libraries the programs link,
# found by dpkg-shlibdeps. Qt's platform, image and media plugins come with the libraries it
# links; the daemons the app talks to are only recommended, since it runs on without them:
# usbmuxd for tablets on the cable, and Qt's own translations for its dialogs in Chinese.
set(CPACK_PACKAGE_NAME lumaro)
set(CPACK_PACKAGE_VERSION ${LUMARO_BUILD_VERSION})
set(CPACK_PACKAGE_VENDOR Lumaro)
set(CPACK_PACKAGE_CONTACT "${LUMARO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMARO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "computer side of the Lumaro tablet companion")
# Lines of at most 80 characters, as Debian's tools show them.
set(CPACK_PACKAGE_DESCRIPTION
  "A tablet finds this computer, pairs with a signed identity and then uses it as\ntouch pad, keyboard, second display, remote, audio peer and transfer peer.\nNeeds an X11 session.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "avahi-daemon, pulseaudio | pipewire-pulse, qt6-image-formats-plugins, usbmuxd, qt6-translations-l10n")
# What the app can use when it is there: a tray on GNOME (the AppIndicator extension), and the
# tools it calls for the strip's radios and settings, eject, sharing, the browser, the stall
# sample and shell shortcuts.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
  "gnome-shell-extension-appindicator, network-manager, rfkill, gnome-control-center, udisks2 | eject, libglib2.0-bin, xdg-utils, elfutils | gdb, zsh")
include(CPack)

# Last of the install: an install into a prefix of its own keeps the list of what it laid down
# under that prefix, where the build folder's list (which the next install or cpack rewrites)
# cannot take its place; scripts/uninstall.sh reads it. A later install adds to the list. A
# staged install (DESTDIR, as cpack's) keeps none: the package manager owns those files.
install(CODE "set(lumaro_datadir \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    set(lumaro_list "${CMAKE_INSTALL_PREFIX}/${lumaro_datadir}/lumaro/install_manifest.txt")
    set(lumaro_paths ${CMAKE_INSTALL_MANIFEST_FILES})
    if(EXISTS "${lumaro_list}")
      file(STRINGS "${lumaro_list}" lumaro_before)
      list(PREPEND lumaro_paths ${lumaro_before})
    endif()
    list(APPEND lumaro_paths "${lumaro_list}")
    list(REMOVE_DUPLICATES lumaro_paths)
    list(JOIN lumaro_paths "\n" lumaro_text)
    file(WRITE "${lumaro_list}" "${lumaro_text}\n")
    message(STATUS "Listed: ${lumaro_list}")
  endif()
]])
