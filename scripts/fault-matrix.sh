#!/usr/bin/env bash
# Every device of the board under every fault that applies to it, on both board generations:
# halvane-sim runs of a few seconds each, several at once, and a table of what the program did
# (see scripts/lib/fault_matrix.py for what each cell checks).
#
#   scripts/fault-matrix.sh [--duration S] [--jobs N] [--keep DIR]
#
# Exits with 1 when a cell failed; the failing cells' folders are kept and named.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
ensure_sim
echo "Fault matrix; $(machine_line)"
exec python3 "$repo/scripts/lib/fault_matrix.py" "$sim" "$@"
