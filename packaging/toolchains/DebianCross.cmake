# What both Pi toolchains share: Debian's cross compilers (package g++-<triple>), libraries
# searched only in the target's root, and tests run under qemu user-mode emulation.
#
# With -DCMAKE_SYSROOT=<copy of the Pi's root file system> everything the build looks for
# (pigpio above all) is taken from that copy; without one, from the cross compilers' own
# root /usr/<triple>, which holds the C and C++ libraries but no pigpio.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${HALVANE_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${HALVANE_CROSS_TRIPLE}-g++)
set(CMAKE_C_FLAGS_INIT "${HALVANE_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${HALVANE_CROSS_FLAGS}")

if(CMAKE_SYSROOT)
  set(halvane_target_root "${CMAKE_SYSROOT}")
else()
  set(halvane_target_root "/usr/${HALVANE_CROSS_TRIPLE}")
endif()
# The host's own libraries must never satisfy a search: an x86 libpigpio or libgtest found
# in /usr/lib would link into an ARM program and fail much later.
list(APPEND CMAKE_FIND_ROOT_PATH "${halvane_target_root}")
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and gtest_discover_tests start every target program through this.
find_program(HALVANE_QEMU NAMES ${HALVANE_CROSS_QEMU} ${HALVANE_CROSS_QEMU}-static
             NO_CMAKE_FIND_ROOT_PATH)
if(HALVANE_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${HALVANE_QEMU};-L;${halvane_target_root}")
endif()
