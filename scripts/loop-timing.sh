#!/usr/bin/env bash
# Loop timing of the Halvane program in halvane-sim: the bench scenario on both board
# generations, on a quiet machine and with one busy process per core, with the control
# thread's real-time scheduling recorded only and granted for real (--realtime, needs root),
# and granted for real with the attitude loop on real-time scheduling too (rt+att: the run
# folder's halvane.conf sets attitude_realtime_priority, HALVANE_ATTITUDE_PRIORITY, default 50).
# Prints the attitude loop's period mean, p50, p99 and max from its log's time column and the
# control loop's period p99 from the start times of its pauses, beside the targets:
#   attitude rate within 0.5 % of 130/s, attitude p99 at most 0.5 ms above 1/130 s,
#   control p99 at most 0.5 ms above 9.5 ms plus the mean pass time.
#
#   scripts/loop-timing.sh [SECONDS]      (default 60 per run; 12 runs one after the other)
#
# Load comes from stress-ng (scripts/packages/robustness.txt) or, without it, `yes` loops.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
seconds="${1:-60}"
attitude_priority="${HALVANE_ATTITUDE_PRIORITY:-50}"
ensure_sim

work="$(mktemp -d /tmp/halvane-loop-timing.XXXXXX)"
load_pids=()
stop_load() {
  for pid in "${load_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${load_pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  load_pids=()
}
trap 'stop_load; rm -rf "$work"' EXIT

start_load() {
  local cores
  cores="$(nproc)"
  if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$cores" --timeout "$((seconds + 30))s" --quiet &
    load_pids+=("$!")
  else
    for _ in $(seq "$cores"); do
      yes >/dev/null &
      load_pids+=("$!")
    done
  fi
  sleep 1
}

echo "Loop timing, bench scenario, $seconds s a run; $(machine_line)"
if [ "$(id -u)" -ne 0 ]; then
  echo "(not root: the --realtime runs ask for SCHED_FIFO and will be refused)"
fi
printf '%-5s %-6s %-9s | %8s %7s %7s %7s %7s | %7s %7s %7s | %s\n' \
  board load sched "att Hz" mean p50 p99 max "ctl p99" "pass" "limit" "targets"
for board in 1 2; do
  for load in idle loaded; do
    for sched in recorded realtime rt+att; do
      dir="$work/b$board-$load-$sched"
      mkdir -p "$dir"
      flags=()
      [ "$sched" != recorded ] && flags+=(--realtime)
      if [ "$sched" = rt+att ]; then
        echo "attitude_realtime_priority = $attitude_priority" >"$dir/halvane.conf"
      fi
      [ "$load" = loaded ] && start_load
      "$sim" --board "$board" --scenario "$repo/sim/scenarios/bench.scn" --duration "$seconds" \
        --run-dir "$dir" --seed 1 --progress 0 --control-times "$dir/control-times.txt" \
        "${flags[@]}" >"$dir/sim.out" 2>&1 || {
        echo "halvane-sim failed for board $board, $load, $sched:" >&2
        tail -20 "$dir/sim.out" >&2
        exit 1
      }
      [ "$load" = loaded ] && stop_load
      figures="$(python3 "$repo/scripts/lib/loop_periods.py" "$dir/output/AHRS_output_1.txt" \
        "$dir/control-times.txt")"
      declare -A f=()
      for pair in $figures; do
        f["${pair%%=*}"]="${pair#*=}"
      done
      verdict=""
      [ "${f[rate_ok]}" = 1 ] && verdict+="rate ok" || verdict+="RATE OFF"
      [ "${f[att_p99_ok]}" = 1 ] && verdict+=", att p99 ok" || verdict+=", ATT P99 OVER"
      [ "${f[ctl_p99_ok]}" = 1 ] && verdict+=", ctl p99 ok" || verdict+=", CTL P99 OVER"
      limit="$(python3 -c "print(f'{9.5 + ${f[pass_mean]} + 0.5:.3f}')")"
      printf '%-5s %-6s %-9s | %8s %7s %7s %7s %7s | %7s %7s %7s | %s\n' \
        "$board" "$load" "$sched" "${f[att_rate]}" "${f[att_mean]}" "${f[att_p50]}" \
        "${f[att_p99]}" "${f[att_max]}" "${f[ctl_p99]}" "${f[pass_mean]}" "$limit" "$verdict"
      unset f
    done
  done
done
echo "Times in ms; 'pass' is the control pass's mean time outside its 9.5 ms pause and 'limit'"
echo "the control p99 target. The attitude targets: rate 129.35 to 130.65/s, p99 at most 8.192 ms."
