#!/usr/bin/env bash
# Builds Halvane for the Pi with Debian's cross compilers: the 32-bit ARM build (Pi 2 and 3)
# with every test run under qemu user-mode emulation, so that ARM's unsigned plain char, its
# alignment rules and a 32-bit time_t meet the whole suite; and the 64-bit ARM build, which
# is only compiled (libraries and programs, no tests).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs="${HALVANE_JOBS:-$(nproc)}"

echo "== arm32 cross build and tests under emulation"
cmake --preset arm32 >/dev/null
if ! grep -q '^HALVANE_QEMU:FILEPATH=/' build/arm32/CMakeCache.txt; then
  echo "qemu-arm not found: install qemu-user to run the ARM tests" >&2
  exit 1
fi
cmake --build --preset arm32 -j "$jobs"
ctest --preset arm32 -j "$jobs"

echo "== arm64 cross build"
cmake --preset arm64 >/dev/null
cmake --build --preset arm64 -j "$jobs"

echo "== arm32 cross build against a Pi root file system"
tests/install/check-cross-sysroot.sh
