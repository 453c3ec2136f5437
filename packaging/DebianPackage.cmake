# `cpack -G DEB` in the build directory makes zarvena_<version>_<arch>.deb of
# everything `cmake --install` installs, under /usr. The run-time dependencies
# come from the binary through dpkg-shlibdeps, never from a hand-kept list.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zarvena)
set(CPACK_PACKAGE_CONTACT "The Zarvena developers <zarvena@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "simulation of charged particles in a plane")
# The summary above becomes the first line of the description.
set(CPACK_PACKAGE_DESCRIPTION [=[Zarvena shows positive and negative particles that attract and repel each
other with a softened inverse-square force. Each press of a button adds a
pair that starts on one random point and flies apart with the velocity
typed in; the clock, its speed, and panning and zooming of the view are
driven from the window. The interface is in Polish.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack asks dpkg for the architecture, which is the host's; a cross build
# packs for its target (the arm64 preset makes zarvena_<version>_arm64.deb).
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endif()
# Under a Wayland session Qt runs natively only with its Wayland plugin;
# without it the program still runs through XWayland.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS qt6-wayland)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
