#!/usr/bin/env bash
# A long fuzzing campaign: builds the fuzz preset and runs every fuzz target (or the named
# ones) for the given number of seconds each, one after the other, starting from its seed
# corpus and from what earlier campaigns found. Prints per target the inputs executed, the
# rate, the coverage reached and the findings; findings are kept under
# build/fuzz-campaign/findings/<name>/ and make the script fail.
#
#   scripts/fuzz-campaign.sh <seconds-per-target> [target ...]     (target: ubx, cpuinfo, ...)
#
# The grown corpora stay in build/fuzz-campaign/corpus/<name>/; the checked-in seeds under
# tests/fuzz/corpus/ are never written. HALVANE_JOBS (default 6) build jobs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 <seconds-per-target> [target ...]" >&2
  exit 2
fi
seconds=$1
shift
jobs="${HALVANE_JOBS:-6}"
build=build/fuzz
campaign=build/fuzz-campaign
seeds=tests/fuzz/corpus

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" >/dev/null

if [ $# -gt 0 ]; then
  targets=()
  for name in "$@"; do
    targets+=("$build/tests/fuzz/${name}_fuzz")
  done
else
  mapfile -t targets < <(find "$build" -type f -name '*_fuzz' -perm -u+x | sort)
fi

echo "machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs; $seconds s per target"
status=0
for target in "${targets[@]}"; do
  if [ ! -x "$target" ]; then
    echo "no such fuzz target: $target" >&2
    status=1
    continue
  fi
  name=$(basename "$target" _fuzz)
  corpus="$campaign/corpus/$name"
  findings="$campaign/findings/$name"
  log="$campaign/$name.log"
  mkdir -p "$corpus" "$findings"
  corpora=("$corpus")
  [ -d "$seeds/$name" ] && corpora+=("$seeds/$name")

  "$target" -max_total_time="$seconds" -max_len=4096 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "${corpora[@]}" >"$log" 2>&1 || true

  executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1)
  found=$(find "$findings" -type f | wc -l)
  echo "$name: ${executed:-?} inputs in ${seconds} s (${rate:-?}/s), ${coverage:-cov: ?}," \
       "corpus $(find "$corpus" -type f | wc -l) inputs, findings: $found"
  if [ "$found" -ne 0 ] || [ -z "$executed" ]; then
    echo "  see $log and $findings" >&2
    status=1
  fi
done
exit $status
