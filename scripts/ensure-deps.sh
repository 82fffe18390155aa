#!/usr/bin/env bash
# Installs the Debian packages of the lists in scripts/packages/, or, when not run as root,
# prints the one apt-get line to run and stops. Without arguments: every list, then the tests'
# npm packages (scripts/ensure-node-packages.sh), as ./run-tests needs them. With list names
# (scripts/ensure-deps.sh build report): those lists only and no npm package, as ./run-sim
# needs them to fly and make the report. Safe to run again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

lists=()
if [ $# -eq 0 ]; then
  lists=("$here"/packages/*.txt)
else
  for name in "$@"; do
    if [ ! -f "$here/packages/$name.txt" ]; then
      echo "ensure-deps: no package list $name (scripts/packages/$name.txt)" >&2
      exit 2
    fi
    lists+=("$here/packages/$name.txt")
  done
fi

wanted=()
for list in "${lists[@]}"; do
  while read -r package; do
    package="${package%%#*}"
    package="$(echo "$package" | xargs)"
    [ -n "$package" ] && wanted+=("$package")
  done <"$list"
done

# "package | command": a command of that name on the PATH serves as well.
missing=()
for entry in "${wanted[@]}"; do
  package="$(echo "${entry%%|*}" | xargs)"
  command="$(echo "${entry#*|}" | xargs)"
  if [ "$entry" != "$package" ] && command -v "$command" >/dev/null; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# Only the whole set includes the tests' npm packages.
node_packages() {
  if [ $# -eq 0 ]; then
    exec "$here/ensure-node-packages.sh"
  fi
  exit 0
}

if [ ${#missing[@]} -eq 0 ]; then
  node_packages "$@"
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  node_packages "$@"
else
  echo "Missing packages. Run this once, then try again:"
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
  exit 1
fi
