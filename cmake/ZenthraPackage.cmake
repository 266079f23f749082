# The Debian packages `cpack -G DEB` makes from the install rules: `zenthra` (the programs, with their
# man pages, completion, desktop entries, icons and the examples) and `libzenthra-dev` (what a unit
# program is built with). Configure with -DCMAKE_INSTALL_PREFIX=/usr for the library's multiarch folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zenthra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Zenthra developers")
set(CPACK_PACKAGE_CONTACT "Zenthra maintainers <maintainers@zenthra.invalid>")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
# Only what the rules assign; a rule without a component would otherwise vanish from both packages
# unnoticed, so the package test lists what each holds.
set(CPACK_COMPONENTS_ALL zenthra dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_ZENTHRA_PACKAGE_NAME zenthra)
set(CPACK_DEBIAN_ZENTHRA_PACKAGE_SECTION net)
# The libraries the programs link (libc, libstdc++, Qt) are read from the binaries.
set(CPACK_DEBIAN_ZENTHRA_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ZENTHRA_PACKAGE_RECOMMENDS "hicolor-icon-theme")
set(CPACK_DEBIAN_ZENTHRA_PACKAGE_SUGGESTS "libzenthra-dev")
# The maintainer scripts make the services' user and settings file; useradd comes with passwd.
set(CPACK_DEBIAN_ZENTHRA_PACKAGE_DEPENDS "passwd")
set(CPACK_DEBIAN_ZENTHRA_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/debian/postinst;${PROJECT_SOURCE_DIR}/packaging/debian/prerm;${PROJECT_SOURCE_DIR}/packaging/debian/postrm")
set(CPACK_COMPONENT_ZENTHRA_DESCRIPTION "distributed execution of unit programs across a local network
Zenthra runs a project of up to 30 units, ordinary programs each on a chosen
host, across the machines of a local network. The units exchange packets and
meet at barriers through one central queue server; a console shows every
unit's state and screen live and lets the user type into a unit and run,
pause, stop or end it.

This package holds the queue server (ztrqs), the console (zncon) and its
headless twin (znrun), the remote-execute servers (RUNHOSTSV, runhost95) and
example units.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libzenthra-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# A static C++20 library: a unit program needs the C++ library's headers and a compiler of that age.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libstdc++-12-dev | libstdc++-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_RECOMMENDS "g++ (>= 4:12) | clang (>= 1:14), pkg-config | pkgconf")
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS "zenthra")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Zenthra unit library (development files)
The library that Zenthra unit programs link to talk to the queue server:
registration, packets, barriers, screen text, state reports and keyboard
input.

This package holds the header <zenthra/unit.h>, the static library, a CMake
package (find_package(Zenthra), target Zenthra::unit) and zenthra-unit.pc.")

include(CPack)
