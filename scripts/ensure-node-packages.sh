#!/usr/bin/env bash
# Installs the npm packages the tests use into their folders, as each package-lock.json pins
# them: tests/telemetry (node-mavlink and its message definitions) and tools/tests/ulog
# (@foxglove/ulog). Safe to run again: nothing is fetched while a folder's installed tree
# matches its lock. Flying and the report need none of them (./run-sim never calls this).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
folders=("$here/../tests/telemetry" "$here/../tools/tests/ulog")

if ! command -v npm >/dev/null; then
  echo "npm is missing: run scripts/ensure-deps.sh (as root) first" >&2
  exit 1
fi
for folder in "${folders[@]}"; do
  installed="$folder/node_modules/.package-lock.json"
  if [ -f "$installed" ] && [ "$installed" -nt "$folder/package-lock.json" ]; then
    continue
  fi
  echo "Installing the npm packages of ${folder#"$here/../"}"
  npm ci --prefix "$folder" --no-audit --no-fund --loglevel=error
done
