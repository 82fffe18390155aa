#!/usr/bin/env bash
# A 32-bit ARM cross build pointed at a Pi's root file system must take pigpio from there:
# this lays out a small root (the cross compilers' C and C++ libraries, and a stand-in
# libpigpio.so.1 built here with the five entry points the seam calls), configures the arm32
# build against it, and checks that the library found, the program's link and the emulator
# all use that root.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

triple=arm-linux-gnueabihf
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/pi-root"

mkdir -p "$root/usr/lib"
ln -s "/usr/$triple/include" "$root/usr/include"
ln -s "/usr/$triple/lib" "$root/usr/lib/$triple"
ln -s usr/lib "$root/lib"
cat >"$work/stand-in.cpp" <<'CPP'
#include <cstdint>
extern "C" {
int gpioCfgClock(unsigned, unsigned, unsigned) { return 0; }
int gpioInitialise(void) { return 79; }
int gpioSetMode(unsigned, unsigned) { return 0; }
int gpioSetAlertFuncEx(unsigned, void (*)(int, int, uint32_t, void*), void*) { return 0; }
uint32_t gpioTick(void) { return 0; }
}
CPP
"$triple-g++" -shared -fPIC -Wl,-soname,libpigpio.so.1 "$work/stand-in.cpp" \
  -o "$root/usr/lib/libpigpio.so.1"
ln -s libpigpio.so.1 "$root/usr/lib/libpigpio.so"

build="$work/build"
cd "$repo"
# Records the emulator the toolchain chose, for the check below.
echo 'file(WRITE "${CMAKE_BINARY_DIR}/emulator.txt" "${CMAKE_CROSSCOMPILING_EMULATOR}")' \
  >"$work/record-emulator.cmake"
if ! cmake --preset arm32 -B "$build" -DCMAKE_SYSROOT="$root" -DHALVANE_BUILD_TESTS=OFF \
     -DCMAKE_PROJECT_INCLUDE="$work/record-emulator.cmake" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  fail "configuring the arm32 build against a Pi root"
  finish "cross build against a Pi root"
  exit 1
fi

found="$(cache_value "$build" HALVANE_PIGPIO_LIBRARY)"
if [ "$found" = "$root/usr/lib/libpigpio.so" ]; then pass; else fail "pigpio found at '$found', not in the Pi root"; fi
# The tests' emulator resolves the programs' libraries in the Pi root too.
if [ "$(cat "$build/emulator.txt")" = "$(cache_value "$build" HALVANE_QEMU);-L;$root" ]; then
  pass
else
  fail "the tests' emulator does not use the Pi root"
fi

if cmake --build "$build" --target halvane-demo >"$work/build.log" 2>&1; then
  pass
  if readelf -d "$build/sim/halvane-demo" | grep -q 'NEEDED.*\[libpigpio\.so\.1\]'; then
    pass
  else
    fail "the program does not load libpigpio.so.1"
  fi
else
  cat "$work/build.log"
  fail "building against the Pi root"
fi

finish "cross build against a Pi root"
