#!/usr/bin/env python3
"""Power cuts: starts halvane-sim in one project folder again and again and kills it with
SIGKILL at a random moment, as a power cut would: most cuts during the start-up, some during
flight. After every cut the counter file, once there, holds one whole number and a newline,
never less than before, and every log that existed before the start is byte for byte as it
was. After a cut in flight the killed run's own logs end in a whole line, and every line of
them is whole.

usage: power_cut.py HALVANE_SIM SCENARIO KILLS [--seed N] [--keep DIR] [--flight-share F]
"""
import argparse
import hashlib
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import time

from run_logs import run_logs, runfiles, verdict, wait_for_flight, whole_lines

# Half the cuts fall into the first 60 ms, where the counter and the header are written; the
# rest anywhere up to 1.5 s, through the sensors' set-up and the gyroscope calibration.
EARLY_S = 0.060
LATE_S = 1.5
# A cut in flight comes within a second after the run's attitude log has this many lines.
FLIGHT_LINES = 20
FLIGHT_SPREAD_S = 1.0
FLIGHT_WAIT_S = 120.0


# The program's own logs, by name (a negative run number too).
PROGRAM_LOG = re.compile("|".join(
    re.escape(runfiles.RUN_FILES[kind][0]) + r"-?\d+" + re.escape(runfiles.RUN_FILES[kind][1])
    for kind in ("attitude", "control")))


def snapshot(output):
    logs = {}
    if os.path.isdir(output):
        for name in os.listdir(output):
            if PROGRAM_LOG.fullmatch(name):
                with open(os.path.join(output, name), "rb") as f:
                    logs[name] = hashlib.sha256(f.read()).hexdigest()
    return logs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sim")
    parser.add_argument("scenario")
    parser.add_argument("kills", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep")
    parser.add_argument("--flight-share", type=float, default=0.2)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    folder = args.keep or tempfile.mkdtemp(prefix="halvane-power-cut.")
    os.makedirs(os.path.join(folder, runfiles.OUTPUT_FOLDER), exist_ok=True)
    # An earlier run that every start must leave alone.
    with open(runfiles.run_file_path(folder, "attitude", 1), "w") as f:
        f.write("an earlier run\n")
    counter_path = runfiles.counter_path(folder)

    problems = []
    counter = None
    delays = []
    started_runs = 0
    flights = 0
    for cut in range(1, args.kills + 1):
        before = snapshot(os.path.join(folder, runfiles.OUTPUT_FOLDER))
        in_flight = rng.random() < args.flight_share
        delay = rng.uniform(0, EARLY_S) if rng.random() < 0.5 else rng.uniform(0, LATE_S)
        started = time.monotonic()
        process = subprocess.Popen(
            [args.sim, "--board", str(1 + cut % 2), "--scenario", args.scenario,
             "--duration", "300", "--run-dir", folder, "--progress", "0"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        flight_run = None
        if in_flight:
            flight_run = wait_for_flight(folder, counter, process, FLIGHT_LINES, FLIGHT_WAIT_S)
            if flight_run is None:
                problems.append(f"cut {cut}: no flight within {FLIGHT_WAIT_S:.0f} s")
            time.sleep(rng.uniform(0, FLIGHT_SPREAD_S))
            flights += 1
        else:
            time.sleep(delay)
        delays.append(time.monotonic() - started)
        process.send_signal(signal.SIGKILL)
        process.wait()
        if process.returncode != -signal.SIGKILL:
            problems.append(f"cut {cut}: halvane-sim ended with {process.returncode} before "
                            "the cut")
        if os.path.exists(counter_path):
            with open(counter_path, "rb") as f:
                text = f.read()
            if not re.fullmatch(rb"-?\d+\n", text):
                problems.append(f"cut {cut} after {delay * 1000:.1f} ms: counter holds {text!r}")
            else:
                value = int(text)
                if counter is not None and value < counter:
                    problems.append(f"cut {cut}: counter went back from {counter} to {value}")
                if counter is None or value > counter:
                    started_runs += 1
                counter = value
        elif counter is not None:
            problems.append(f"cut {cut} after {delay * 1000:.1f} ms: the counter file is gone")
        if flight_run is not None:
            for path, header, pattern in run_logs(folder, flight_run):
                wrong = whole_lines(path, header, pattern)
                if wrong:
                    problems.append(f"cut {cut} in flight: {os.path.basename(path)} {wrong}")
        after = snapshot(os.path.join(folder, runfiles.OUTPUT_FOLDER))
        for name, digest in before.items():
            if after.get(name) != digest:
                problems.append(f"cut {cut} after {delay * 1000:.1f} ms: {name} changed")
        if len(problems) > 20:
            break

    logs = snapshot(os.path.join(folder, runfiles.OUTPUT_FOLDER))
    print(f"{args.kills} cuts between {min(delays) * 1000:.1f} and {max(delays) * 1000:.0f} ms "
          f"into the start, {flights} of them in flight; "
          f"the counter moved on {started_runs} times (now {counter}); "
          f"{len(logs)} logs, {sum(1 for n in logs if n.startswith(runfiles.RUN_FILES['attitude'][0]))} "
          "attitude logs")
    return verdict("power cut", problems, folder, args.keep)

if __name__ == "__main__":
    sys.exit(main())
