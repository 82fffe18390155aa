#!/usr/bin/env bash
# Installs the npm packages the tests use (tests/telemetry: node-mavlink and its message
# definitions, as package-lock.json pins them) into their folder. Safe to run again: nothing
# is fetched while the installed tree matches the lock.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
folder="$here/../tests/telemetry"

if ! command -v npm >/dev/null; then
  echo "npm is missing: run scripts/ensure-deps.sh (as root) first" >&2
  exit 1
fi
installed="$folder/node_modules/.package-lock.json"
if [ -f "$installed" ] && [ "$installed" -nt "$folder/package-lock.json" ]; then
  exit 0
fi
echo "Installing the npm packages of tests/telemetry"
npm ci --prefix "$folder" --no-audit --no-fund --loglevel=error
