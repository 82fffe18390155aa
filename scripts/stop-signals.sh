#!/usr/bin/env bash
# Stop signals: halvane-sim (the boards taking turns) sent SIGINT, SIGTERM or SIGHUP at random
# moments of its start-up and of its flight, again and again in one project folder. Every stopped run
# ends with 128 + the signal, holds whole lines in every log, and leaves its summary and run
# record; the counter holds its number.
#
#   scripts/stop-signals.sh [STOPS] [--seed N] [--keep DIR]     (default 40 stops)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
stops="${1:-40}"
shift || true
ensure_sim
echo "Stop signals; $(machine_line)"
exec python3 "$repo/scripts/lib/stop_signals.py" "$sim" "$repo/sim/scenarios/bench.scn" "$stops" "$@"
