#!/usr/bin/env bash
# The Halvane program in halvane-sim built with ThreadSanitizer, flying the circuit scenario:
# fails on any ThreadSanitizer report. Builds the tsan preset's halvane-sim when it is missing.
#
#   scripts/tsan-flight.sh [SECONDS] [BOARD]      (default 60 s, board 2)
set -euo pipefail
export HALVANE_PRESET="${HALVANE_PRESET:-tsan}"
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
seconds="${1:-60}"
board="${2:-2}"
ensure_sim
dir="$(mktemp -d /tmp/halvane-tsan-flight.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
status=0
TSAN_OPTIONS="${TSAN_OPTIONS:-second_deadlock_stack=1}" timeout --signal=KILL "$((seconds + 240))" \
  "$sim" --board "$board" --scenario "$repo/sim/scenarios/flight.scn" --duration "$seconds" \
  --run-dir "$dir" --seed 1 --progress 10 >"$dir/sim.out" 2>&1 || status=$?
reports="$(grep -c "WARNING: ThreadSanitizer" "$dir/sim.out" || true)"
grep -E "^\[|attitude loop:|control loop:|the program ended" "$dir/sim.out" || true
if [ "$status" -ne 0 ] || [ "$reports" -ne 0 ] || ! grep -q "program: running until stopped" "$dir/sim.out"; then
  echo "tsan flight, board $board: halvane-sim status $status, $reports ThreadSanitizer reports"
  grep -A30 "WARNING: ThreadSanitizer" "$dir/sim.out" | head -120 || tail -30 "$dir/sim.out"
  exit 1
fi
echo "tsan flight, board $board, $seconds s: no ThreadSanitizer report"
