#!/usr/bin/env bash
# A long run of the program in halvane-sim (bench scenario): memory at start and end, loop
# rates per minute, and log line counts against the passes (see scripts/lib/soak.py).
#
#   scripts/soak.sh [MINUTES] [--board 1|2] [--keep DIR]     (default 60 minutes, board 2)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
minutes="${1:-60}"
shift || true
ensure_sim
echo "Soak; $(machine_line)"
exec python3 "$repo/scripts/lib/soak.py" "$sim" "$repo/sim/scenarios/bench.scn" "$minutes" "$@"
