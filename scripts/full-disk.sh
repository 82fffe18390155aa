#!/usr/bin/env bash
# The Halvane program on a disk that fills up: its project folder on a small tmpfs (when this
# script may mount one, as root), otherwise a full disk played through the virtual board (a
# refused-writes fault with ENOSPC on the output folder from a few seconds in). On each board
# generation: one run that fills the disk, then a second start on the full disk. Checks that
# the program ran on (halvane-sim reports it still running), that every line of both logs is
# whole, that each log that lost lines said so once on the console, that halvane-sim's status
# is 1 for a disk that filled unplanned and 0 for the fault its scenario planned, that no empty
# summary or run record is left, that the counter holds a whole number after each start, and
# that no earlier log changed: on the tmpfs, below the free-space floor, retention removes the
# oldest runs' files with a line for each, which is what it is for, and keeps the newest
# earlier run.
#
#   scripts/full-disk.sh [SECONDS]        (default 20 per run)
#   HALVANE_FULL_DISK=seam scripts/full-disk.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/sim-common.sh"
seconds="${1:-20}"
ensure_sim
eval "$(python3 "$repo/tools/halvane_runfiles.py" --shell)"

work="$(mktemp -d /tmp/halvane-full-disk.XXXXXX)"
mounted=""
cleanup() {
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# 512 KiB: the program's logs and the harness's truth log beside them fill it within the
# first seconds of flight.
tmpfs_size=512k
# HALVANE_FULL_DISK=seam takes the virtual board's fault even where a tmpfs could be mounted.
mode=seam
probe="$work/probe"
mkdir -p "$probe"
if [ "${HALVANE_FULL_DISK:-}" != seam ] && [ "$(id -u)" -eq 0 ] &&
  mount -t tmpfs -o "size=$tmpfs_size" tmpfs "$probe" 2>/dev/null; then
  umount "$probe"
  mode=tmpfs
fi
echo "Full disk ($mode), $seconds s a run; $(machine_line)"
# The free-space floor in force without a settings file; retention's lines name it.
floor_mb="$(python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import halvane_settings as s; print(next(d for k, _, _, d in s.SETTINGS if k == "log_free_space_floor_mb"))' "$repo/tools" 2>/dev/null || echo 300)"

failures=0
fail() {
  echo "  FAIL: $*"
  failures=$((failures + 1))
}

# The logs in a project folder's output folder: the program's two and the harness's truth log.
logs_in() {  # project folder
  local kind prefix suffix file
  for kind in ATTITUDE CONTROL TRUTH; do
    prefix="${kind}_PREFIX" suffix="${kind}_SUFFIX"
    for file in "$1/$OUTPUT_FOLDER/${!prefix}"*"${!suffix}"; do
      if [ -e "$file" ]; then echo "$file"; fi
    done
  done
}

check_lines() {  # file fields [header]
  python3 - "$@" <<'EOF'
import sys
path, fields = sys.argv[1], int(sys.argv[2])
header = len(sys.argv) > 3
try:
    data = open(path, "rb").read()
except FileNotFoundError:
    print("0 lines (no file)"); sys.exit(0)
if data and not data.endswith(b"\n"):
    print("partial last line"); sys.exit(1)
lines = data.decode("ascii", "replace").split("\n")[:-1]
if header and lines:
    lines = lines[1:]
bad = [i for i, l in enumerate(lines, 1) if len(l.split("\t")) != fields]
if bad:
    print(f"line {bad[0]} of {len(lines)} has {len(lines[bad[0]-1].split(chr(9)))} fields"); sys.exit(1)
print(f"{len(lines)} whole lines")
EOF
}

for board in 1 2; do
  dir="$work/board$board"
  mkdir -p "$dir"
  if [ "$mode" = tmpfs ]; then
    mount -t tmpfs -o "size=$tmpfs_size" tmpfs "$dir"
    mounted="$dir"
  fi
  mkdir -p "$dir/$OUTPUT_FOLDER" "$work/earlier$board"
  echo 3 >"$dir/$COUNTER"
  # Below the free-space floor retention would remove the earlier runs' logs that the checks
  # below hold unchanged: a disk this small is always below it.
  echo "log_free_space_floor_mb = 0" >"$dir/halvane.conf"
  for run in 1 2 3; do
    printf 'an earlier run %d\n' "$run" >"$dir/$OUTPUT_FOLDER/$ATTITUDE_PREFIX$run$ATTITUDE_SUFFIX"
    printf 'an earlier control log %d\n' "$run" \
      >"$dir/$OUTPUT_FOLDER/$CONTROL_PREFIX$run$CONTROL_SUFFIX"
  done
  mapfile -t logs < <(logs_in "$dir")
  cp "${logs[@]}" "$work/earlier$board/"
  scenario="$work/board$board.scn"
  sed '/^duration/d' "$repo/sim/scenarios/bench.scn" >"$scenario"
  if [ "$mode" = seam ]; then
    echo "fault 5 $dir/$OUTPUT_FOLDER/ refuse-writes errno=28" >>"$scenario"
  fi
  echo "board $board:"
  for start in first second; do
    before_counter="$(cat "$dir/$COUNTER")"
    out="$work/board$board-$start.out"
    status=0
    timeout --signal=KILL "$((seconds + 60))" "$sim" --board "$board" --scenario "$scenario" \
      --duration "$seconds" --run-dir "$dir" --seed 1 --progress 0 >"$out" 2>&1 || status=$?
    counter="$(cat "$dir/$COUNTER")"
    run=$((before_counter + 1))
    disk=""
    if [ "$mode" = tmpfs ]; then
      disk=", disk $(df -k --output=used,size "$dir" | tail -1 | awk '{print $1 " of " $2 " KiB used"}')"
    fi
    said="$(grep -c ': No space left on device; lines from .* s on are lost$' "$out" || true)"
    echo "  $start start: halvane-sim status $status, counter $before_counter -> $counter$disk," \
      "$said logs said they lose lines"
    # A real disk that fills is no part of the scenario: the run fails. The seam's fault is.
    expected=0
    if [ "$mode" = tmpfs ]; then expected=1; fi
    [ "$status" -eq "$expected" ] || fail "halvane-sim ended with $status, not $expected"
    [ "$said" -ge 1 ] || fail "no log said it loses lines"
    for log in ATTITUDE CONTROL; do
      prefix="${log}_PREFIX" suffix="${log}_SUFFIX"
      file="$dir/$OUTPUT_FOLDER/${!prefix}$run${!suffix}"
      times="$(grep -c "^Cannot write $file: " "$out" || true)"
      [ "$times" -le 1 ] || fail "$(basename "$file"): said $times times that it loses lines"
    done
    for kind in SUMMARY RECORD; do
      prefix="${kind}_PREFIX" suffix="${kind}_SUFFIX"
      file="$dir/$OUTPUT_FOLDER/${!prefix}$run${!suffix}"
      if [ -e "$file" ] && [ ! -s "$file" ]; then fail "$(basename "$file") left empty"; fi
    done
    grep -q "program: running until stopped" "$out" ||
      fail "the program did not run on: $(grep 'the program ended' "$out" || tail -3 "$out")"
    [[ "$counter" =~ ^-?[0-9]+$ ]] || fail "counter holds '$counter'"
    for log in ATTITUDE CONTROL; do
      fields="${log}_FIELDS" prefix="${log}_PREFIX" suffix="${log}_SUFFIX"
      fields="${!fields}"
      extra=()
      if [ "$log" = ATTITUDE ]; then extra=(header); fi
      for file in "$dir/$OUTPUT_FOLDER/${!prefix}"*"${!suffix}"; do
        name="$(basename "$file")"
        [ -e "$work/earlier$board/$name" ] && continue
        verdict="$(check_lines "$file" "$fields" "${extra[@]}")" || fail "$name: $verdict"
        echo "    $name: $verdict"
      done
    done
    # Below the free-space floor retention makes room by removing the oldest runs' files, each
    # said on the console, never the newest earlier run; every log still there is unchanged.
    removed=0
    for earlier in "$work/earlier$board"/*; do
      name="$(basename "$earlier")"
      now="$dir/$OUTPUT_FOLDER/$name"
      if [ ! -e "$now" ] && grep -qxF "Removed $now: less than $floor_mb MB free" "$out"; then
        removed=$((removed + 1))
        rm -f "$earlier"
        continue
      fi
      cmp -s "$earlier" "$now" || fail "earlier log $name changed"
    done
    for log in ATTITUDE CONTROL; do
      prefix="${log}_PREFIX" suffix="${log}_SUFFIX"
      [ -e "$dir/$OUTPUT_FOLDER/${!prefix}$before_counter${!suffix}" ] ||
        fail "the newest earlier run's ${!prefix}$before_counter${!suffix} was removed"
    done
    echo "    earlier files removed to make room: $removed"
    # This start's logs are the next start's earlier ones.
    mapfile -t logs < <(logs_in "$dir")
    cp -n "${logs[@]}" "$work/earlier$board/"
  done
  if [ "$mode" = tmpfs ]; then
    umount "$dir"
    mounted=""
  fi
done
if [ "$failures" -eq 0 ]; then
  echo "full disk: all checks passed"
else
  echo "full disk: $failures checks failed"
  exit 1
fi
