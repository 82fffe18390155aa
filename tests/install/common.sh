# Helpers shared by the checks of an installed Halvane tree and of its .deb.
# shellcheck shell=bash

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
failures=0
passes=0

pass() {
  passes=$((passes + 1))
}

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Prints "<passes> passed, <failures> failed" and exits non-zero after any failure.
finish() {
  echo "$1: $passes passed, $failures failed"
  [ "$failures" -eq 0 ]
}

cache_value() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" | head -n 1
}

# True when the build installs the driver library (and with it the headers, the object
# modules and the package config); false while only the program and the service do.
installs_driver_library() {
  grep -qs '^[[:space:]]*install(' "$repo/drivers/CMakeLists.txt"
}

installs_virtual_board() {
  grep -qs '^[[:space:]]*install(' "$repo/sim/CMakeLists.txt"
}

# The object modules other programs link; each exists once its source does.
object_modules() {
  local name
  for name in RCInput_Orvik RCInput_Orvik2 RCOutput_Orvik RCOutput_Orvik2 Led_Orvik Led_Orvik2 \
              ADC_Orvik ADC_Orvik2 FramChip; do
    if compgen -G "$repo/drivers/*/$name.cpp" >/dev/null; then
      echo "$name"
    fi
  done
}

# The abstract interface an object module's class implements, if any.
module_interface() {
  case "$1" in
    RCInput_*) echo RCInput ;;
    RCOutput_*) echo RCOutput ;;
    Led_*) echo Led ;;
    ADC_*) echo ADC ;;
  esac
}

# Debian architecture of an ELF file, from its header.
deb_architecture_of() {
  local header
  header="$(readelf -h "$1" 2>/dev/null)" || return 1
  case "$header" in
    *"Machine:"*"AArch64"*) echo arm64 ;;
    *"Machine:"*"ARM"*)
      if grep -q "hard-float" <<<"$header"; then echo armhf; else echo armel; fi ;;
    *"Machine:"*"X86-64"*) echo amd64 ;;
    *"Machine:"*"80386"*) echo i386 ;;
    *) return 1 ;;
  esac
}

# Defined symbols of an object file, one name a line.
defined_symbols() {
  readelf -sW "$1" | awk '$7 != "UND" && NF >= 8 {print $8}'
}
