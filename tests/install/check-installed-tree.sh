#!/usr/bin/env bash
# Installs a build into a staging folder under a prefix of its own (cmake --install --prefix,
# with DESTDIR) and checks the tree a Pi would get: the program, the service unit that starts
# it from that prefix, the project directory with its output folder, nothing outside the
# prefix and the project directory, and, once the build installs them, the driver library,
# its headers, the object modules and a package config another program can build against.
#
#   tests/install/check-installed-tree.sh <build directory>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

build="$(cd "$1" && pwd)"
prefix=/opt/halvane-check
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/root"
root="$stage$prefix"

if ! DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fail "cmake --install of $build"
  finish "installed tree of $build"
  exit 1
fi

project_dir="$(cache_value "$build" HALVANE_PROJECT_DIR)"
project_dir="${project_dir%/}"

# Every file lands below the staging folder: an install step that wrote to the real system
# would escape DESTDIR.
while read -r line; do
  path="${line#-- Installing: }"
  path="${path#-- Up-to-date: }"
  case "$path" in
    "$stage"/*) pass ;;
    *) fail "installed outside the staging folder: $path" ;;
  esac
done < <(grep -E '^-- (Installing|Up-to-date): ' "$work/install.log")

# Only the prefix and the project directory: a unit or a library under a fixed /usr path
# would be missed by systemd or by the linker on an install elsewhere.
while read -r path; do
  case "$path" in
    "$root"/* | "$stage$project_dir" | "$stage$project_dir"/*) pass ;;
    *) fail "installed outside the prefix and the project directory: ${path#"$stage"}" ;;
  esac
done < <(find "$stage" -mindepth 1 \( -type f -o -type l \) ; find "$stage" -mindepth 1 -type d -empty)

if [ -d "$stage$project_dir/output" ]; then pass; else fail "no project directory $project_dir/output"; fi

if [ -f "$repo/flight/main.cpp" ]; then
  if [ -x "$root/bin/Halvane" ] && deb_architecture_of "$root/bin/Halvane" >/dev/null; then
    pass
  else
    fail "no executable program $prefix/bin/Halvane"
  fi
fi

unit="$root/lib/systemd/system/halvane.service"
if [ -f "$unit" ]; then
  for expected in "ExecStart=/usr/bin/stdbuf -oL $prefix/bin/Halvane" "WorkingDirectory=$project_dir/" "User=root" \
                  "Restart=on-failure" "After=local-fs.target" "WantedBy=multi-user.target"; do
    if grep -qxF "$expected" "$unit"; then pass; else fail "the unit lacks the line $expected"; fi
  done
  if grep -qE '^RestartSec=[1-9][0-9]*(s|ms)?$' "$unit"; then pass; else fail "the unit has no RestartSec"; fi
  # systemd's own reading of the unit, with the program where the staging folder has it.
  if command -v systemd-analyze >/dev/null && [ -x "$root/bin/Halvane" ]; then
    sed "s|^\(ExecStart=.*\) $prefix/bin/Halvane\$|\1 $root/bin/Halvane|" "$unit" >"$work/halvane.service"
    if verdict="$(systemd-analyze verify "$work/halvane.service" 2>&1)" && [ -z "$verdict" ]; then
      pass
    else
      fail "systemd-analyze verify: $verdict"
    fi
    # The sandbox holds: 9.6 without it, 3.4 with it (the scale is 0 to 10, the threshold in
    # tenths).
    if exposure="$(systemd-analyze security --offline=yes --threshold=40 "$work/halvane.service" 2>&1)"; then
      pass
    else
      fail "systemd-analyze security: $(printf '%s\n' "$exposure" | tail -n 1)"
    fi
  fi
  # The program's devices stay reachable inside the sandbox, its project directory writable.
  for expected in "ProtectSystem=strict" "ReadWritePaths=$project_dir/" "ProtectHome=yes" \
                  "PrivateTmp=yes" "NoNewPrivileges=yes" "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6"; do
    if grep -qxF "$expected" "$unit"; then pass; else fail "the unit lacks the line $expected"; fi
  done
  for unwanted in PrivateDevices=yes ProtectKernelTunables=yes ProtectClock=yes RestrictRealtime=yes \
                  DevicePolicy=closed DevicePolicy=strict; do
    if grep -qxF "$unwanted" "$unit"; then fail "the unit has $unwanted, which closes the board's devices or real-time scheduling"; else pass; fi
  done
else
  fail "no service unit $prefix/lib/systemd/system/halvane.service"
fi

if installs_driver_library; then
  libs="$(find "$root" -name libhalvane_drivers.a)"
  if [ -n "$libs" ]; then pass; else fail "no driver library libhalvane_drivers.a"; fi

  include_root="$root/include/halvane"
  while read -r header; do
    rel="${header#"$repo"/}"
    if [ -f "$include_root/$rel" ]; then pass; else fail "header not installed: include/halvane/$rel"; fi
  done < <(find "$repo/drivers" -name '*.h')
  # What an installed header includes in quotes (beside itself or from the include root)
  # must be installed too, or a program that includes it does not compile.
  while read -r header; do
    while read -r included; do
      if [ -f "$include_root/$included" ] || [ -f "$(dirname "$header")/$included" ]; then
        pass
      else
        fail "${header#"$include_root"/} includes $included, which is not installed"
      fi
    done < <(sed -n 's/^#include "\(.*\)".*/\1/p' "$header")
  done < <(find "$include_root" -name '*.h' 2>/dev/null)

  while read -r module; do
    object="$(find "$root" \( -name "$module.o" -o -name "$module.cpp.o" \) | head -n 1)"
    if [ -z "$object" ]; then
      fail "object module $module not installed"
      continue
    fi
    symbols="$(defined_symbols "$object")"
    # Mangled names spell a class as its length and name (13RCInput_Orvik), so the length
    # keeps RCInput_Orvik from matching inside 14RCInput_Orvik2.
    if grep -qE "[^0-9]${#module}${module}" <<<"$symbols"; then
      pass
    else
      fail "object module $module defines nothing of class $module"
    fi
    interface="$(module_interface "$module")"
    if [ -n "$interface" ]; then
      if grep -qE "^_ZT[VI](N[0-9A-Za-z_]*)?${#interface}${interface}E?$" <<<"$symbols"; then
        pass
      else
        fail "object module $module does not carry its interface $interface"
      fi
    fi
  done < <(object_modules)

  config="$(find "$root" \( -name HalvaneConfig.cmake -o -name halvane-config.cmake \) | head -n 1)"
  if [ -n "$config" ]; then pass; else fail "no package config HalvaneConfig.cmake"; fi
fi

if installs_virtual_board; then
  if [ -n "$(find "$root" -name libhalvane_virtual_board.a)" ]; then pass; else fail "no virtual board library"; fi
  while read -r header; do
    rel="${header#"$repo"/}"
    if [ -f "$root/include/halvane/$rel" ]; then pass; else fail "header not installed: include/halvane/$rel"; fi
  done < <(find "$repo/sim/board" "$repo/sim/chips" "$repo/sim/wiring" "$repo/sim/world" -name '*.h')
  # halvane-sim's own libraries are not installed, so neither are their headers.
  for room in airframe app; do
    if [ -e "$root/include/halvane/sim/$room" ]; then
      fail "headers of an uninstalled library installed: include/halvane/sim/$room"
    else
      pass
    fi
  done
fi

# A program of someone else's, built against the staged tree only, with the build's own
# toolchain, and run (under the emulator for a cross build) on the virtual board.
if installs_driver_library && installs_virtual_board && [ -n "${config:-}" ]; then
  consumer="$work/consumer"
  mkdir -p "$consumer"
  cat >"$consumer/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(HalvaneConsumer CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(Halvane REQUIRED)
add_executable(consumer main.cpp)
target_link_libraries(consumer PRIVATE Halvane::drivers Halvane::virtual_board)
enable_testing()
add_test(NAME consumer COMMAND consumer)
CMAKE
  cat >"$consumer/main.cpp" <<'CPP'
#include "drivers/common/BoardUtil.h"
#include "sim/board/VirtualBoard.h"

int main() {
    sim::VirtualBoard board;
    board.setProductIdText("0x0003");
    board.install();
    return get_orvik_version() == 3 ? 0 : 1;
}
CPP
  options=(-G Ninja -DCMAKE_BUILD_TYPE=Release)
  toolchain="$(cache_value "$build" CMAKE_TOOLCHAIN_FILE)"
  if [ -n "$toolchain" ]; then
    # A cross build finds packages only below its roots: the staging folder is one.
    options+=("-DCMAKE_TOOLCHAIN_FILE=$toolchain" "-DCMAKE_FIND_ROOT_PATH=$stage"
              "-DCMAKE_PREFIX_PATH=$prefix")
    sysroot="$(cache_value "$build" CMAKE_SYSROOT)"
    [ -n "$sysroot" ] && options+=("-DCMAKE_SYSROOT=$sysroot")
  else
    options+=("-DCMAKE_PREFIX_PATH=$root")
  fi
  if cmake -S "$consumer" -B "$consumer/build" "${options[@]}" >"$work/consumer.log" 2>&1 &&
     cmake --build "$consumer/build" >>"$work/consumer.log" 2>&1 &&
     ctest --test-dir "$consumer/build" --output-on-failure >>"$work/consumer.log" 2>&1; then
    pass
  else
    cat "$work/consumer.log"
    fail "a program built against the installed package config"
  fi
fi

finish "installed tree of ${build#"$repo"/}"
