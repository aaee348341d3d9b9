# Installing. The programs, kestrun and libveloqua-update.so live in one folder (VQ_INSTALL_DIR
# under the prefix, below), as the update finisher writes every file of an update straight into the
# program's folder; links in bin/ start them. The data they read (transformation files, the
# service's seed, the help) go to share/veloqua; each program looks beside itself first (the
# build tree, or files an update wrote), then there. A per-user installation (cmake --install
# build --prefix ~/.local) can update itself in place; one under a system prefix, such as the
# Debian package (scripts/package.sh), is the package manager's to update.
include(GNUInstallDirs)
# The program folder sits in the multiarch library folder where there is one (Debian:
# lib/x86_64-linux-gnu/veloqua), whatever the prefix, so the private library is not one that
# ldconfig would have to know about.
set(VQ_PROGRAM_INSTALL_DIR "" CACHE STRING "Folder under the prefix for the programs and their library (empty: automatic)")
if(VQ_PROGRAM_INSTALL_DIR)
  set(VQ_INSTALL_DIR "${VQ_PROGRAM_INSTALL_DIR}")
elseif(CMAKE_LIBRARY_ARCHITECTURE)
  set(VQ_INSTALL_DIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/veloqua")
else()
  set(VQ_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/veloqua")
endif()
set(VQ_DATA_INSTALL_DIR "${CMAKE_INSTALL_DATADIR}/veloqua" CACHE STRING "Folder under the prefix for the data files and the help")
# The way from the program folder to the data folder, relative so the tree can move as a whole.
file(RELATIVE_PATH vq_data_from_program "/prefix/${VQ_INSTALL_DIR}" "/prefix/${VQ_DATA_INSTALL_DIR}")
target_compile_definitions(vq_platform PRIVATE VQ_DATA_FROM_PROGRAM="${vq_data_from_program}")

set(vq_install_targets)
foreach(t veloqua veloqua-cli veloqua-service kestrun veloqua-update)
  if(TARGET ${t})
    list(APPEND vq_install_targets ${t})
  endif()
endforeach()
# The desktop program finds the update library beside itself.
if(TARGET veloqua)
  set_target_properties(veloqua PROPERTIES INSTALL_RPATH "$ORIGIN")
endif()
install(TARGETS ${vq_install_targets}
  RUNTIME DESTINATION ${VQ_INSTALL_DIR}
  LIBRARY DESTINATION ${VQ_INSTALL_DIR} NAMELINK_SKIP)
foreach(program veloqua veloqua-cli veloqua-service)
  if(TARGET ${program})
    file(RELATIVE_PATH vq_link "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${VQ_INSTALL_DIR}/${program}")
    install(CODE "
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
      file(CREATE_LINK \"${vq_link}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" SYMBOLIC)")
  endif()
endforeach()

file(GLOB vq_install_data CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*.xtr)
install(FILES ${vq_install_data} ${CMAKE_SOURCE_DIR}/data/service-seed.json DESTINATION ${VQ_DATA_INSTALL_DIR})
if(DEFINED VQ_HELP_FILES)
  install(FILES ${VQ_HELP_FILES} DESTINATION ${VQ_DATA_INSTALL_DIR})
endif()

# Desktop integration: the menu entry, the software centre's description, the icons.
set(VQ_APP_ID "com.tavistel.Veloqua")
if(TARGET veloqua)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/${VQ_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/${VQ_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  foreach(size 16 22 24 32 48 64 128 256)
    install(FILES ${CMAKE_SOURCE_DIR}/data/icons/hicolor/${size}x${size}/apps/${VQ_APP_ID}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  install(FILES ${CMAKE_SOURCE_DIR}/data/icons/${VQ_APP_ID}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The reference service as a system service, its ExecStart naming the installed program. The
# prefix is known only at install time (cpack installs under /usr whatever the build folder was
# configured with): /usr puts the unit in /lib/systemd/system, as Debian 12 does, any other
# prefix in its own lib/systemd/system.
if(TARGET veloqua-service)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(units \"\$ENV{DESTDIR}/lib/systemd/system\")
    else()
      set(units \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system\")
    endif()
    set(VQ_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    message(STATUS \"Installing: \${units}/veloqua-service.service\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/veloqua-service.service.in\" \"\${units}/veloqua-service.service\" @ONLY)
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(overrides \"\$ENV{DESTDIR}/usr/share/lintian/overrides\")
      message(STATUS \"Installing: \${overrides}/veloqua\")
      configure_file(\"${CMAKE_SOURCE_DIR}/packaging/lintian-overrides\" \"\${overrides}/veloqua\" COPYONLY)
    endif()")
endif()

# The periodic standard test as a systemd user timer and its service, not enabled: under /usr in
# lib/systemd/user (Debian's place), under any other prefix in share/systemd/user, which the
# user's systemd also searches (~/.local/share/systemd/user for a per-user installation).
if(TARGET veloqua-cli)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(units \"\$ENV{DESTDIR}/usr/lib/systemd/user\")
    else()
      set(units \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/systemd/user\")
    endif()
    set(VQ_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    message(STATUS \"Installing: \${units}/veloqua-cli.service\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/veloqua-cli.service.in\" \"\${units}/veloqua-cli.service\" @ONLY)
    message(STATUS \"Installing: \${units}/veloqua-cli.timer\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/veloqua-cli.timer\" \"\${units}/veloqua-cli.timer\" COPYONLY)")
endif()

# Manual pages, the copyright and the changelog, compressed as Debian wants them (gzip -9n: no
# name or time stamp, so the package builds the same each time).
set(vq_man_pages)
foreach(program veloqua veloqua-cli veloqua-service kestrun)
  if(TARGET ${program})
    list(APPEND vq_man_pages ${program})
  endif()
endforeach()
install(CODE "
  set(man \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_MANDIR}/man1\")
  set(doc \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/doc/veloqua\")
  file(MAKE_DIRECTORY \"\${man}\" \"\${doc}\")
  foreach(page ${vq_man_pages})
    message(STATUS \"Installing: \${man}/\${page}.1.gz\")
    execute_process(COMMAND gzip -9n -c \"${CMAKE_SOURCE_DIR}/packaging/man/\${page}.1\"
      OUTPUT_FILE \"\${man}/\${page}.1.gz\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  message(STATUS \"Installing: \${doc}/changelog.gz\")
  execute_process(COMMAND gzip -9n -c \"${CMAKE_SOURCE_DIR}/packaging/changelog\"
    OUTPUT_FILE \"\${doc}/changelog.gz\" COMMAND_ERROR_IS_FATAL ANY)")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/veloqua)

# The Debian package (scripts/package.sh): cpack installs under /usr into its staging folder.
set(CPACK_GENERATOR "DEB")
# DESTDIR staging, so the install steps above see the real prefix, /usr.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_NAME "veloqua")
set(CPACK_PACKAGE_VENDOR "${VQ_COMPANY_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "measures how fast web pages reach this computer")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Veloqua downloads the pages of a list of web sites, then the images each\n"
  "page embeds, one after another, and shows bytes, time and speed per site\n"
  "and in total, on a list and on a dial meter. Standard tests use a site\n"
  "list from a central service and compare the results with other users of\n"
  "the same provider, connection type or place; personal tests use a list of\n"
  "one's own and stay on the computer. It lives in the notification area and\n"
  "can run the standard tests periodically.\n"
  "\n"
  "The package also holds veloqua-cli, the speed test without a window, and\n"
  "veloqua-service, the reference central service (with a systemd unit, not\n"
  "enabled by default).")
set(VQ_PACKAGE_MAINTAINER "Tavistel Utilities <veloqua@tavistel.com>" CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "/usr/${VQ_INSTALL_DIR}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# What dpkg-shlibdeps cannot see: Qt's SQLite driver (the service's default database and the
# help collection) is a plugin; the PostgreSQL driver only serves the service's postgresql://.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, qt6-wayland, hicolor-icon-theme")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")
set(CPACK_STRIP_FILES ON)
include(CPack)
