#!/usr/bin/env bash
# Installs the Debian packages the build needs (the lists in scripts/packages/), or, when not
# run as root, prints the one apt-get line to run and stops; then the tests' npm packages.
# Safe to run again.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

wanted=()
for list in "$here"/packages/*.txt; do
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

if [ ${#missing[@]} -eq 0 ]; then
  exec "$here/ensure-node-packages.sh"
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
  exec "$here/ensure-node-packages.sh"
else
  echo "Missing packages. Run this once, then try again:"
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}"
  exit 1
fi
