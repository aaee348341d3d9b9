# Installing: the program and everything it reads live in one folder (VQ_INSTALL_DIR under the
# prefix), as the update finisher writes every file of an update straight into that folder; a
# link in bin/ starts it. A per-user installation (cmake --install build --prefix ~/.local) can
# update itself in place; one under a system prefix is the package manager's to update.
include(GNUInstallDirs)
set(VQ_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/veloqua" CACHE STRING "Folder under the prefix for the program and its files")

set(vq_install_targets)
foreach(t veloqua veloqua-cli kestrun veloqua-update)
  if(TARGET ${t})
    list(APPEND vq_install_targets ${t})
    set_target_properties(${t} PROPERTIES INSTALL_RPATH "$ORIGIN")
  endif()
endforeach()
install(TARGETS ${vq_install_targets}
  RUNTIME DESTINATION ${VQ_INSTALL_DIR}
  LIBRARY DESTINATION ${VQ_INSTALL_DIR} NAMELINK_SKIP)
file(GLOB vq_install_data CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/data/*.xtr)
install(FILES ${vq_install_data} DESTINATION ${VQ_INSTALL_DIR})
if(DEFINED VQ_HELP_FILES)
  install(FILES ${VQ_HELP_FILES} DESTINATION ${VQ_INSTALL_DIR})
endif()
if(TARGET veloqua)
  install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${VQ_INSTALL_DIR}/veloqua\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/veloqua\" SYMBOLIC)")
endif()
