#!/usr/bin/env bash
# Power cuts: halvane-sim (the program on the virtual board, the boards taking turns) killed
# with SIGKILL at random moments, again and again in one project folder: most during its
# start-up, a fifth in flight. After every cut the counter holds a whole number and no earlier
# log has changed; after a cut in flight the killed run's own logs hold whole lines only.
#
#   scripts/power-cut.sh [KILLS] [--seed N] [--keep DIR] [--flight-share F]   (default 300)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
kills="${1:-300}"
shift || true
ensure_sim
echo "Power cut; $(machine_line)"
exec python3 "$repo/scripts/lib/power_cut.py" "$sim" "$repo/sim/scenarios/bench.scn" "$kills" "$@"
