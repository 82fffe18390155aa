#!/usr/bin/env bash
# Power cuts during start-up: halvane-sim (the program on the virtual board, the boards taking
# turns) killed with SIGKILL at random moments of its start-up, again and again in one project
# folder. After every cut the counter holds a whole number and no earlier log has changed.
#
#   scripts/power-cut.sh [KILLS] [--seed N] [--keep DIR]     (default 300 kills)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
kills="${1:-300}"
shift || true
ensure_sim
echo "Power cut; $(machine_line)"
exec python3 "$repo/scripts/lib/power_cut.py" "$sim" "$repo/sim/scenarios/bench.scn" "$kills" "$@"
