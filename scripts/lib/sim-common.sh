# Shared by the robustness scripts: where halvane-sim is, and a build of it when it is missing.
# Source it; it sets `repo` and `sim`. HALVANE_SIM names another halvane-sim (the tsan build,
# say); HALVANE_PRESET picks the preset that is built when it is missing (default: default).

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
preset="${HALVANE_PRESET:-default}"
sim="${HALVANE_SIM:-$repo/build/$preset/sim/halvane-sim}"

ensure_sim() {
  if [ ! -x "$sim" ]; then
    echo "== building halvane-sim ($preset preset)" >&2
    cmake --preset "$preset" -S "$repo" >/dev/null
    cmake --build --preset "$preset" --target halvane-sim -j "${HALVANE_JOBS:-$(nproc)}" >&2
  fi
}

# The machine, for the figures' record.
machine_line() {
  local model cores
  model="$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)"
  cores="$(nproc)"
  echo "${model:-unknown CPU}, $cores cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
}
