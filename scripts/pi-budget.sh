#!/usr/bin/env bash
# A processor budget for the Pi: flies halvane-sim's short flight with every optional part
# on (the aided estimator, the battery monitor, signed telemetry), once with the described
# receiver link and once with the burst link, and prints per thread the calls a second
# through the platform seam by kind, the program's own instructions a second (valgrind's
# callgrind, the virtual board's share left out) and from them the estimated share of one
# core on a Pi 1, 2 and 3. docs/performance.md says what is measured and what is estimated.
#
#   scripts/pi-budget.sh [--keep DIR] [--board 2] [--seed 1] ...   (about a minute)
#
# The arguments go to scripts/lib/pi_budget.py. valgrind comes from
# scripts/packages/budget.txt.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
ensure_sim
for command in valgrind callgrind_control; do
  if ! command -v "$command" >/dev/null; then
    echo "pi-budget: $command is missing (scripts/ensure-deps.sh budget)" >&2
    exit 1
  fi
done
echo "$(machine_line)"
exec python3 "$repo/scripts/lib/pi_budget.py" --sim "$sim" \
  --scenario "$repo/sim/scenarios/short-flight.scn" "$@"
