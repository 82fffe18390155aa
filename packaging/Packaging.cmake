# Installing Halvane on a Pi: the program, its service unit and its project directory, and a
# .deb of everything that is installed (cpack in a build directory).
include(GNUInstallDirs)

if(TARGET Halvane)
  install(TARGETS Halvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The program writes counter.txt and output/ below its project directory but creates
# neither the directory nor output/, so the install does.
string(REGEX REPLACE "/+$" "" halvane_project_dir "${HALVANE_PROJECT_DIR}")
install(DIRECTORY DESTINATION "${halvane_project_dir}/output")

# The unit names the program by its installed path, which is known only when installing
# (cmake --install --prefix and cpack choose their own prefix), so it is written then.
set(HALVANE_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING
    "Where the systemd service unit is installed, below the prefix unless absolute")
set(halvane_unit "${CMAKE_CURRENT_BINARY_DIR}/packaging/halvane.service")
install(CODE "
  set(bindir \"${CMAKE_INSTALL_BINDIR}\")
  if(NOT IS_ABSOLUTE \"\${bindir}\")
    set(bindir \"\${CMAKE_INSTALL_PREFIX}/\${bindir}\")
  endif()
  set(HALVANE_UNIT_PROGRAM \"\${bindir}/Halvane\")
  set(HALVANE_UNIT_PROJECT_DIR \"${HALVANE_PROJECT_DIR}\")
  if(NOT IS_ABSOLUTE \"\${HALVANE_UNIT_PROJECT_DIR}\")
    set(HALVANE_UNIT_PROJECT_DIR \"\${CMAKE_INSTALL_PREFIX}/\${HALVANE_UNIT_PROJECT_DIR}\")
  endif()
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/halvane.service.in\" \"${halvane_unit}\" @ONLY)
")
install(FILES "${halvane_unit}" DESTINATION "${HALVANE_SYSTEMD_UNIT_DIR}")

if(NOT CMAKE_SOURCE_DIR STREQUAL PROJECT_SOURCE_DIR)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME halvane)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "The Halvane program with its systemd service, and the Orvik \
board driver library with its headers, object modules and the virtual board for testing \
without a board.")
set(HALVANE_PACKAGE_MAINTAINER "Halvane developers" CACHE STRING
    "Maintainer field of the .deb")
set(CPACK_PACKAGE_CONTACT "${HALVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Installed with DESTDIR so that the project directory under /var and the prefix written
# into the unit are the ones on the Pi, not CPack's staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${CMAKE_CURRENT_LIST_DIR}/debian/postinst;${CMAKE_CURRENT_LIST_DIR}/debian/prerm;${CMAKE_CURRENT_LIST_DIR}/debian/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(halvane_depends)
if(HALVANE_PIGPIO_LIBRARY MATCHES "\\.so")
  list(APPEND halvane_depends libpigpio1)
endif()
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps looks only at the host's package database, which knows nothing of the
  # target's libraries, so a cross build names its run-time libraries itself: the C library
  # of the root it was linked against and the compiler's C++ library.
  if(DEFINED HALVANE_CROSS_DEB_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${HALVANE_CROSS_DEB_ARCHITECTURE})
  else()
    message(WARNING "Cross build without a Debian architecture: the .deb will be marked "
                    "for the host's")
  endif()
  find_file(HALVANE_GLIBC_FEATURES features.h)
  if(HALVANE_GLIBC_FEATURES)
    file(STRINGS "${HALVANE_GLIBC_FEATURES}" glibc_major REGEX "^#define[ \t]+__GLIBC__[ \t]")
    file(STRINGS "${HALVANE_GLIBC_FEATURES}" glibc_minor
         REGEX "^#define[ \t]+__GLIBC_MINOR__[ \t]")
    string(REGEX REPLACE ".*[ \t]([0-9]+).*" "\\1" glibc_major "${glibc_major}")
    string(REGEX REPLACE ".*[ \t]([0-9]+).*" "\\1" glibc_minor "${glibc_minor}")
    list(APPEND halvane_depends "libc6 (>= ${glibc_major}.${glibc_minor})")
  else()
    list(APPEND halvane_depends libc6)
  endif()
  string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
  list(APPEND halvane_depends "libstdc++6 (>= ${gcc_major})" libgcc-s1)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
list(JOIN halvane_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

include(CPack)
