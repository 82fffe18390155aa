# 32-bit ARM with hardware floating point: a Raspberry Pi 2 or 3 running a 32-bit system.
# The Cortex-A7 of the Pi 2 is the baseline; the Pi 3 runs the same code. The Pi 1 (ARMv6)
# cannot run what Debian's armhf compilers produce: build on the Pi itself there.
set(HALVANE_CROSS_TRIPLE arm-linux-gnueabihf)
set(HALVANE_CROSS_DEB_ARCHITECTURE armhf)
set(HALVANE_CROSS_QEMU qemu-arm)
# GCC 7.1 changed how armhf passes some aggregates by value, and GCC notes it at every
# function that passes one: thousands of lines in a full build, hiding the real warnings.
# Every object, library and program of this build comes from this one toolchain, so no call
# crosses the old and the new convention.
set(HALVANE_CROSS_FLAGS "-march=armv7-a -mfpu=neon-vfpv4 -mfloat-abi=hard -Wno-psabi")
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
