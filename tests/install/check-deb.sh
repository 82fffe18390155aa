#!/usr/bin/env bash
# Checks the .deb that cpack made in a build directory: its control fields (name, version,
# the architecture of the code inside, run-time dependencies), that it holds exactly what
# the build installs under /usr and the project directory, the deliverables by name, the
# unit starting /usr/bin/Halvane, and maintainer scripts the shell can run.
#
#   tests/install/check-deb.sh <build directory> <package.deb>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$(cd "$1" && pwd)"
deb="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

field() {
  dpkg-deb -f "$deb" "$1"
}

expect_field() {
  local actual
  actual="$(field "$1")"
  if [ "$actual" = "$2" ]; then pass; else fail "$1 is '$actual', not '$2'"; fi
}

expect_field Package halvane
expect_field Version "$(cache_value "$build" CMAKE_PROJECT_VERSION)"

dpkg-deb -x "$deb" "$work/contents"
program="$work/contents/usr/bin/Halvane"
[ -f "$program" ] || program="$build/sim/halvane-demo"
if arch="$(deb_architecture_of "$program")"; then
  expect_field Architecture "$arch"
else
  fail "cannot tell the architecture of $program"
fi

depends="$(field Depends)"
if [ -f "$work/contents/usr/bin/Halvane" ]; then
  if grep -qE '(^|, )libc6( |,|$)' <<<"$depends"; then pass; else fail "Depends lacks libc6: $depends"; fi
fi
if [[ "$(cache_value "$build" HALVANE_PIGPIO_LIBRARY)" == *.so* ]]; then
  if grep -q 'libpigpio1' <<<"$depends"; then pass; else fail "linked against pigpio, but Depends lacks libpigpio1"; fi
else
  if grep -q 'libpigpio' <<<"$depends"; then fail "Depends names pigpio, which the build did not link"; else pass; fi
fi
if [ -n "$(cache_value "$build" CMAKE_TOOLCHAIN_FILE)" ]; then
  if grep -q 'libstdc++6' <<<"$depends"; then pass; else fail "a cross build's Depends lacks libstdc++6: $depends"; fi
fi

# The package holds exactly what installing the build under /usr gives.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort >"$work/listing"
DESTDIR="$work/stage" cmake --install "$build" --prefix /usr >/dev/null
(cd "$work/stage" && find . -mindepth 1 | sed 's|^\./|/|' | sort) >"$work/installed"
if diff -u "$work/installed" "$work/listing" >"$work/difference"; then
  pass
else
  fail "the package and the installed tree differ (- installed, + package):"
  sed -n '3,$p' "$work/difference"
fi

project_dir="$(cache_value "$build" HALVANE_PROJECT_DIR)"
project_dir="${project_dir%/}"
required=(/usr/lib/systemd/system/halvane.service "$project_dir/output")
[ -f "$repo/flight/main.cpp" ] && required+=(/usr/bin/Halvane)
unchecked=()
if installs_driver_library; then
  required+=("$(grep -m1 '/libhalvane_drivers\.a$' "$work/listing" || echo /usr/lib/libhalvane_drivers.a)")
  while read -r header; do
    required+=("/usr/include/halvane/${header#"$repo"/}")
  done < <(find "$repo/drivers" -name '*.h')
  while read -r module; do
    if grep -qE "/$module(\.cpp)?\.o$" "$work/listing"; then pass; else fail "the package lacks the object module $module"; fi
  done < <(object_modules)
else
  unchecked+=("the driver library, its headers and the object modules")
fi
if installs_virtual_board; then
  required+=("$(grep -m1 '/libhalvane_virtual_board\.a$' "$work/listing" || echo /usr/lib/libhalvane_virtual_board.a)")
else
  unchecked+=("the virtual board library")
fi
for path in "${required[@]}"; do
  if grep -qxF "$path" "$work/listing"; then pass; else fail "the package lacks $path"; fi
done

unit="$work/contents/usr/lib/systemd/system/halvane.service"
if grep -qxF "ExecStart=/usr/bin/stdbuf -oL /usr/bin/Halvane" "$unit" 2>/dev/null; then pass; else fail "the packaged unit does not start /usr/bin/Halvane"; fi

dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  if [ -x "$work/control/$script" ] && sh -n "$work/control/$script"; then
    pass
  else
    fail "maintainer script $script missing, not executable or not valid sh"
  fi
done

for what in "${unchecked[@]}"; do
  echo "not checked, the build does not install it yet: $what"
done
finish "$(basename "$deb")"
