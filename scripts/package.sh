#!/usr/bin/env bash
# Makes the .deb of each build directory given (by default the native, arm32 and arm64
# builds of the test command), shows its listing, and checks the package and the tree that
# installing the build gives.
#
#   scripts/package.sh [build directory...]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build/default build/arm32 build/arm64)

status=0
for build in "${builds[@]}"; do
  echo "== package of $build"
  rm -f "$build"/halvane_*.deb
  if ! (cd "$build" && cpack -G DEB >cpack.log 2>&1); then
    cat "$build/cpack.log"
    status=1
    continue
  fi
  deb="$(ls "$build"/halvane_*.deb)"
  dpkg-deb -I "$deb" | sed -n 's/^ \(Package\|Version\|Architecture\|Depends\): /  \1: /p'
  dpkg-deb -c "$deb" | awk '{print "  " $6}'
  tests/install/check-deb.sh "$build" "$deb" || status=1
  tests/install/check-installed-tree.sh "$build" || status=1
done
exit "$status"
