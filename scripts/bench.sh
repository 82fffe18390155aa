#!/usr/bin/env bash
# Builds the default preset and runs every benchmark program in it, then the checks that need
# an outside counter. Prints the machine first, since figures mean nothing without it, and
# keeps each program's JSON results in the output folder.
#
#   scripts/bench.sh [output-dir]          (default: build/bench-results)
#
# HALVANE_BENCH_REPETITIONS (default 5) repetitions per benchmark; the medians are the figures.
# HALVANE_JOBS (default 6) build jobs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

out="${1:-build/bench-results}"
repetitions="${HALVANE_BENCH_REPETITIONS:-5}"
jobs="${HALVANE_JOBS:-6}"
build=build/default
mkdir -p "$out"

echo "== machine"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread\(s\) per core|Core\(s\) per socket|Socket\(s\)|CPU max MHz|Hypervisor vendor):' || true
uname -srm
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
c++ --version | head -n 1
echo "commit: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)"

echo "== build (preset default)"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs" >/dev/null

mapfile -t programs < <(find "$build/bench" -maxdepth 1 -type f -name '*_bench' -perm -u+x | sort)
if [ ${#programs[@]} -eq 0 ]; then
  echo "no benchmark programs in $build/bench (is Google Benchmark installed?)" >&2
  exit 1
fi

status=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  echo "== $name"
  if ! "$program" --benchmark_repetitions="$repetitions" --benchmark_report_aggregates_only=true \
      --benchmark_out="$out/$name.json" --benchmark_out_format=json 2>"$out/$name.context"; then
    echo "$name FAILED (context in $out/$name.context)" >&2
    status=1
  fi
done

# The decoder's own seccomp check counts inside the program; this one counts from outside,
# the whole process, with a run of no edges against a run of fifty million: the difference is
# what the decoder costs in system calls.
echo "== system calls of the PPM decoder, counted outside the program"
probe="$build/bench/ppm_bench"
edges=50000000
count_calls() {
  if command -v perf >/dev/null && perf stat -x, -e raw_syscalls:sys_enter true >/dev/null 2>&1; then
    perf stat -x, -e raw_syscalls:sys_enter "$probe" --probe-edges="$1" 2>&1 >/dev/null |
      awk -F, '/raw_syscalls:sys_enter/ {print $1}'
  elif command -v strace >/dev/null; then
    local log
    log=$(mktemp)
    strace -f -c -o "$log" "$probe" --probe-edges="$1" >/dev/null
    awk '$NF == "total" {print $4}' "$log"
    rm -f "$log"
  fi
}
if [ -x "$probe" ]; then
  none=$(count_calls 0)
  many=$(count_calls "$edges")
  if [ -z "$none" ] || [ -z "$many" ]; then
    echo "skipped: neither perf (with tracepoints) nor strace is usable here"
  else
    tool=$(command -v perf >/dev/null && perf stat -x, -e raw_syscalls:sys_enter true \
      >/dev/null 2>&1 && echo "perf stat -e raw_syscalls:sys_enter" || echo "strace -c -f")
    echo "$tool: $none system calls with 0 edges, $many with $edges edges"
    if [ "$none" != "$many" ]; then
      echo "the decoder made $((many - none)) system calls" >&2
      status=1
    fi
  fi
fi

# Instructions are repeatable where times are not (a shared or loaded machine): user-space
# instructions per unit of work, as callgrind counts them, from a run of N units less a run of
# none, so the set-up drops out.
echo "== user-space instructions per unit (valgrind --tool=callgrind)"
collected() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
: >"$out/instructions.txt"
per_unit() {
  local key=$1 label=$2 units=$3 program=$4 zero=$5 many=$6
  local a b
  # The argument lists are split on blanks on purpose.
  # shellcheck disable=SC2086
  a=$(collected "$program" $zero)
  # shellcheck disable=SC2086
  b=$(collected "$program" $many)
  if [ -z "$a" ] || [ -z "$b" ]; then
    echo "$label: not counted"
    status=1
    return
  fi
  awk -v a="$a" -v b="$b" -v n="$units" -v l="$label" \
    'BEGIN { printf "%s: %.1f instructions\n", l, (b - a) / n }'
  awk -v a="$a" -v b="$b" -v n="$units" -v k="$key" \
    'BEGIN { printf "%s=%.1f\n", k, (b - a) / n }' >>"$out/instructions.txt"
}
if command -v valgrind >/dev/null; then
  per_unit ppm_edge "PPM decoder (with the probe loop around it), per edge" 1000000 \
    "$build/bench/ppm_bench" --probe-edges=0 --probe-edges=1000000
  per_unit ahrs_step "AHRS::updateIMU with its stand-in sensors, per step" 100000 \
    "$build/bench/ahrs_bench" --steps=ahrs:0 --steps=ahrs:100000
  per_unit standins_step "stand-in sensors alone, per step" 100000 \
    "$build/bench/ahrs_bench" --steps=standins:0 --steps=standins:100000
  per_unit textbook_standins_step "textbook Mahony with the same stand-ins, per step" 100000 \
    "$build/bench/ahrs_bench" --steps=textbook-standins:0 --steps=textbook-standins:100000
  per_unit baseline_step "textbook Mahony baseline (out of line), per step" 100000 \
    "$build/bench/ahrs_bench" --steps=baseline:0 --steps=baseline:100000
  for kind in described aided; do
    per_unit "${kind}_estimator_step" "$kind estimator step on the published readings, per step" \
      100000 "$build/bench/aided_bench" --steps=$kind:0 --steps=$kind:100000
  done
  for kind in attitude control; do
    per_unit "${kind}_pass_stub" "$kind pass on the stub kernel, per pass" 2000 \
      "$build/bench/passes_bench" --passes=$kind:0 --passes=$kind:2000
  done
  for kind in attitude control; do
    per_unit "${kind}_pass_board" "$kind pass on the virtual board (emulation included), per pass" \
      500 "$build/bench/passes_bench" "--passes=$kind:0 --backend=board" \
      "--passes=$kind:500 --backend=board"
  done
else
  echo "skipped: valgrind is not installed (apt-get install valgrind)"
fi

# Every figure beside its bound and its peers, as ratios from this run.
echo "== summary"
python3 scripts/lib/bench_summary.py "$out"

exit $status
