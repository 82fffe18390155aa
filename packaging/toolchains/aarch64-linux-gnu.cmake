# 64-bit ARM: a Raspberry Pi 3 running a 64-bit system (Cortex-A53, ARMv8.0-A).
set(HALVANE_CROSS_TRIPLE aarch64-linux-gnu)
set(HALVANE_CROSS_DEB_ARCHITECTURE arm64)
set(HALVANE_CROSS_QEMU qemu-aarch64)
set(HALVANE_CROSS_FLAGS "-march=armv8-a")
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCross.cmake)
