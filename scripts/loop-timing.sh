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
#   scripts/loop-timing.sh [SECONDS]      (default 60 per run; 24 runs one after the other)
#
# Every case runs twice, with telemetry off and on (all messages at their default rates to a
# receiver on the loopback that counts them), so the two stand side by side in one run.
# LOOP_TIMING_BOARDS (default "1 2"), LOOP_TIMING_LOADS (default "idle loaded"),
# LOOP_TIMING_SCHEDULING (default "recorded realtime rt+att") and LOOP_TIMING_TELEMETRY
# (default "off on") narrow it.
#
# Load comes from stress-ng (scripts/packages/robustness.txt) or, without it, `yes` loops.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
seconds="${1:-60}"
attitude_priority="${HALVANE_ATTITUDE_PRIORITY:-50}"
ensure_sim
eval "$(python3 "$repo/tools/halvane_runfiles.py" --shell)"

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
trap 'stop_load; [ -n "${sink_pid:-}" ] && kill "$sink_pid" 2>/dev/null; rm -rf "$work"' EXIT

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
# A ground station's socket on the loopback: it counts the datagrams until it is stopped.
sink_pid=""
start_sink() {
  python3 -c '
import signal, socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
count = 0
def done(*_):
    open(sys.argv[1], "w").write(str(count))
    sys.exit(0)
signal.signal(signal.SIGTERM, done)
while True:
    s.recv(2048)
    count += 1
' "$1" >"$1.port" &
  sink_pid=$!
  for _ in $(seq 50); do
    [ -s "$1.port" ] && break
    sleep 0.1
  done
}
stop_sink() {
  kill "$sink_pid" 2>/dev/null || true
  wait "$sink_pid" 2>/dev/null || true
}

printf '%-5s %-6s %-9s %-4s | %8s %7s %7s %7s %7s | %7s %7s %7s | %8s | %s\n' \
  board load sched tlm "att Hz" mean p50 p99 max "ctl p99" "pass" "limit" "tlm /s" "targets"
for board in ${LOOP_TIMING_BOARDS:-1 2}; do
  for load in ${LOOP_TIMING_LOADS:-idle loaded}; do
    for sched in ${LOOP_TIMING_SCHEDULING:-recorded realtime rt+att}; do
     for telemetry in ${LOOP_TIMING_TELEMETRY:-off on}; do
      dir="$work/b$board-$load-$sched-$telemetry"
      mkdir -p "$dir"
      flags=()
      [ "$sched" != recorded ] && flags+=(--realtime)
      if [ "$telemetry" = on ]; then
        start_sink "$dir/datagrams"
        flags+=(--telemetry "udp:127.0.0.1:$(cat "$dir/datagrams.port")")
      else
        flags+=(--telemetry off)
      fi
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
      tlm_rate="-"
      if [ "$telemetry" = on ]; then
        stop_sink
        tlm_rate="$(python3 -c "print(f'{$(cat "$dir/datagrams") / $seconds:.1f}')")"
      fi
      figures="$(python3 "$repo/scripts/lib/loop_periods.py" \
        "$dir/$OUTPUT_FOLDER/${ATTITUDE_PREFIX}1$ATTITUDE_SUFFIX" \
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
      printf '%-5s %-6s %-9s %-4s | %8s %7s %7s %7s %7s | %7s %7s %7s | %8s | %s\n' \
        "$board" "$load" "$sched" "$telemetry" "${f[att_rate]}" "${f[att_mean]}" "${f[att_p50]}" \
        "${f[att_p99]}" "${f[att_max]}" "${f[ctl_p99]}" "${f[pass_mean]}" "$limit" "$tlm_rate" \
        "$verdict"
      unset f
     done
    done
  done
done
echo "'tlm /s': telemetry datagrams a second that reached the receiver."
echo "Times in ms; 'pass' is the control pass's mean time outside its 9.5 ms pause and 'limit'"
echo "the control p99 target. The attitude targets: rate 129.35 to 130.65/s, p99 at most 8.192 ms."
