#!/usr/bin/env python3
"""The two receiver links side by side: the same flight in halvane-sim, once with the
described link and once with `receiver_link = burst`, both runs at the same time so that they
share the machine's load. For each run and thread it prints the processor time a second (user
and system, from /proc/PID/task/TID/stat between two instants of the steady flight), the calls
through the platform seam a second (halvane-sim's --seam-calls tally: on the Pi each is a
system call), the attitude loop's rate and p99 period from the summary, and how often the
attitude log's satellite columns were filled.

    scripts/lib/receiver_link_costs.py [--sim build/default/sim/halvane-sim] [--board 2]
        [--duration 60] [--scenario sim/scenarios/flight.scn] [--seed 1] [--keep DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tools"))
import halvane_runfiles as runfiles  # noqa: E402

LINKS = ("described", "burst")
# The satellite values are the last six of the attitude log's 33 columns.
SATELLITE_COLUMNS = range(27, 33)
# Threads the program names; the one that runs the attitude loop keeps the program's name.
NAMED = ("halvane-sat", "halvane-baro", "halvane-ctl", "halvane-tlm")
TICKS = os.sysconf("SC_CLK_TCK")


def task_times(pid):
    """tid -> (name, user seconds, system seconds) of every thread of the process."""
    out = {}
    base = f"/proc/{pid}/task"
    try:
        tids = os.listdir(base)
    except OSError:
        return out
    for tid in tids:
        try:
            with open(f"{base}/{tid}/comm", encoding="utf-8") as f:
                name = f.read().strip()
            with open(f"{base}/{tid}/stat", encoding="utf-8") as f:
                # The name in brackets may hold blanks; the fields after it are fixed.
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        out[int(tid)] = (name, int(fields[11]) / TICKS, int(fields[12]) / TICKS)
    return out


def seam_calls(path):
    """tid -> (name, calls a second, {kind: count}) from halvane-sim's --seam-calls file."""
    out = {}
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            fields = line.rstrip("\n").split("\t")
            row = dict(zip(header, fields))
            kinds = {k: int(row[k]) for k in header[2:-1]}
            out[int(row["tid"])] = (row["thread"], float(row["calls_per_s"]), kinds)
    return out


def attitude_figures(summary_text):
    m = re.search(r"attitude loop: \d+ lines over [\d.]+ s of its time column, ([\d.]+) Hz; "
                  r"period p50 ([\d.]+) ms, p90 ([\d.]+) ms, p99 ([\d.]+) ms, max ([\d.]+) ms",
                  summary_text)
    return tuple(float(v) for v in m.groups()) if m else None


def satellite_fill(log_path):
    lines = filled = 0
    with open(log_path, encoding="utf-8") as f:
        f.readline()
        for line in f:
            fields = line.split("\t")
            if len(fields) != 33:
                continue
            lines += 1
            filled += any(float(fields[c]) != 0.0 for c in SATELLITE_COLUMNS)
    return lines, filled


def start(args, link, folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "halvane.conf"), "w", encoding="utf-8") as f:
        f.write(f"receiver_link = {link}\n")
    out = open(os.path.join(folder, "halvane-sim.txt"), "w", encoding="utf-8")
    process = subprocess.Popen(
        [args.sim, "--board", str(args.board), "--scenario", args.scenario, "--duration",
         str(args.duration), "--run-dir", folder, "--seed", str(args.seed), "--progress", "0",
         "--telemetry", "off", "--seam-calls", os.path.join(folder, "seam-calls.tsv")],
        stdout=out, stderr=subprocess.STDOUT)
    return process, out


def thread_label(name, tid, calls):
    if name in NAMED:
        return name
    # The program's own thread that is not a named worker: the attitude loop's, with the
    # program's name. halvane-sim's own threads make no calls through the seam.
    return "attitude loop" if tid in calls and calls[tid][1] > 0.1 else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", default="build/default/sim/halvane-sim")
    parser.add_argument("--board", type=int, default=2)
    parser.add_argument("--duration", type=float, default=60.0)
    parser.add_argument("--scenario", default="sim/scenarios/flight.scn")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", help="folder for the two runs (kept); default a temporary one")
    args = parser.parse_args()

    root = args.keep or tempfile.mkdtemp(prefix="halvane-links-")
    runs = {link: start(args, link, os.path.join(root, link)) for link in LINKS}
    # From 10 s on the start-up and the calibration are over; the end is left alone.
    began = time.monotonic()
    first_at, last_at = 10.0, max(args.duration - 2.0, 12.0)
    time.sleep(first_at)
    first = {link: task_times(p.pid) for link, (p, _) in runs.items()}
    t0 = time.monotonic()
    time.sleep(max(0.0, last_at - (time.monotonic() - began)))
    last = {link: task_times(p.pid) for link, (p, _) in runs.items()}
    span = time.monotonic() - t0
    for link, (process, out) in runs.items():
        process.wait()
        out.close()

    figures = {}
    for link in LINKS:
        folder = os.path.join(root, link)
        with open(os.path.join(folder, "halvane-sim.txt"), encoding="utf-8") as f:
            text = f.read()
        calls = seam_calls(os.path.join(folder, "seam-calls.tsv"))
        threads = {}
        for tid, (name, user, system) in last[link].items():
            label = thread_label(name, tid, calls)
            if label is None or tid not in first[link]:
                continue
            _, user0, system0 = first[link][tid]
            threads[label] = ((user - user0) / span * 1000, (system - system0) / span * 1000,
                              calls.get(tid, (name, 0.0, {}))[1],
                              calls.get(tid, (name, 0.0, {}))[2])
        log = runfiles.run_file_path(folder, "attitude", 1)
        figures[link] = (threads, attitude_figures(text), satellite_fill(log))

    print(f"halvane-sim, board {args.board}, {args.scenario}, seed {args.seed}, "
          f"{args.duration:.0f} s a run, both runs at once; processor time over {span:.1f} s "
          f"of steady flight; load average {os.getloadavg()[0]:.1f}")
    print(f"{'':<16}" + "".join(f"{link + ': cpu ms/s (user+sys)':>34}{'seam calls/s':>14}"
                                for link in LINKS))
    labels = [label for label in ("attitude loop",) + NAMED
              if any(label in figures[link][0] for link in LINKS)]
    for label in labels:
        row = f"{label:<16}"
        for link in LINKS:
            t = figures[link][0].get(label)
            if t is None:
                row += f"{'-':>34}{'-':>14}"
            else:
                row += f"{t[0] + t[1]:>20.2f} ({t[0]:5.2f}+{t[1]:5.2f}){t[2]:>14.0f}"
        print(row)
    sat = {link: figures[link][0].get("halvane-sat") for link in LINKS}
    if sat["described"] and sat["burst"]:
        cpu = [(s[0] + s[1]) for s in (sat["described"], sat["burst"])]
        print(f"satellite thread, burst / described: processor time {cpu[1] / cpu[0]:.3f} "
              f"(at most 0.2), seam calls {sat['burst'][2] / sat['described'][2]:.4f} "
              f"(at most 0.05)")
        for link in LINKS:
            kinds = sat[link][3]
            print(f"  {link:<10} seam calls of the whole run: " +
                  ", ".join(f"{k} {v}" for k, v in kinds.items() if v))
    for link in LINKS:
        att = figures[link][1]
        lines, filled = figures[link][2]
        att_text = (f"{att[0]:.1f} Hz, period p50 {att[1]:.2f} ms, p99 {att[3]:.2f} ms, "
                    f"max {att[4]:.2f} ms" if att else "no figures")
        print(f"{link:<10} attitude loop {att_text}; satellite columns filled on {filled} of "
              f"{lines} lines ({100.0 * filled / max(lines, 1):.2f} %)")
    if not args.keep:
        shutil.rmtree(root)
    return 0


if __name__ == "__main__":
    sys.exit(main())
