#!/usr/bin/env python3
"""SIGINT, SIGTERM and SIGHUP at random moments of halvane-sim runs, during the start-up and in flight,
again and again in one project folder. Every stopped run ends with the stopped exit status
(128 + the signal), its logs and truth log hold whole lines only, its summary and run record
say it was stopped, and the counter holds its number. A signal that came before the program
took a number leaves no file behind. During the first flight a second halvane-sim is started
on the same folder: it must be refused at once (exit status 1, the running one named) and
leave no file.

usage: stop_signals.py HALVANE_SIM SCENARIO STOPS [--seed N] [--keep DIR]
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

from run_logs import TRUTH_LINE, read_counter, run_logs, runfiles, verdict, wait_for_flight
from run_logs import whole_lines

EARLY_S = 1.5
FLIGHT_LINES = 20
FLIGHT_SPREAD_S = 1.0
FLIGHT_WAIT_S = 120.0
STOP_WAIT_S = 60.0
TRUTH_HEADER_START = "\t".join(runfiles.TRUTH_HEADER.split("\t")[:4]) + "\t"


def listing(folder):
    names = set(os.listdir(folder))
    output = os.path.join(folder, runfiles.OUTPUT_FOLDER)
    if os.path.isdir(output):
        names |= {runfiles.OUTPUT_FOLDER + "/" + n for n in os.listdir(output)}
    return names


def check_stopped_run(folder, run, name, in_flight):
    problems = []
    for path, header, pattern in run_logs(folder, run):
        if os.path.exists(path) or in_flight:
            wrong = whole_lines(path, header, pattern, need_lines=in_flight)
            if wrong:
                problems.append(f"{os.path.basename(path)} {wrong}")
    truth = runfiles.run_file_path(folder, "truth", run)
    truth_name = os.path.basename(truth)
    with open(truth, errors="replace") as f:
        text = f.read()
    if not text.startswith(TRUTH_HEADER_START):
        problems.append(f"{truth_name} has no header")
    else:
        wrong = whole_lines(truth, text.splitlines()[0], TRUTH_LINE, need_lines=in_flight)
        if wrong:
            problems.append(f"{truth_name} {wrong}")
    for kind, words in (("summary", f"run: stopped by {name} after "),
                        ("record", f"\nstopped_by\t{name}\n")):
        record = runfiles.run_file_name(kind, run)
        try:
            with open(runfiles.run_file_path(folder, kind, run)) as f:
                if words not in f.read():
                    problems.append(f"{record} does not say the run was stopped by {name}")
        except OSError:
            problems.append(f"no {record}")
    return problems


def second_start(args, folder, first_pid):
    """What is wrong with a second start beside a running one (None: refused as it must be)."""
    before = listing(folder)
    second = subprocess.run(
        [args.sim, "--board", "2", "--scenario", args.scenario, "--duration", "5",
         "--run-dir", folder, "--progress", "0"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=STOP_WAIT_S)
    said = second.stdout.decode(errors="replace") + second.stderr.decode(errors="replace")
    running = f"Halvane is already running in {folder}/ (process {first_pid})"
    if second.returncode != 1:
        return f"a second start beside the running one ended with {second.returncode}"
    if running not in said:
        return f"a second start did not name the running one: {said.strip()[:200]!r}"
    if listing(folder) != before:
        return f"a second start left {sorted(listing(folder) - before)}"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sim")
    parser.add_argument("scenario")
    parser.add_argument("stops", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    folder = args.keep or tempfile.mkdtemp(prefix="halvane-stop.")
    os.makedirs(os.path.join(folder, runfiles.OUTPUT_FOLDER), exist_ok=True)

    problems = []
    moments = []
    flights = 0
    for stop in range(1, args.stops + 1):
        sig = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)[stop % 3]
        in_flight = rng.random() < 0.5
        counter = read_counter(folder)
        before = listing(folder)
        started = time.monotonic()
        process = subprocess.Popen(
            [args.sim, "--board", str(1 + stop % 2), "--scenario", args.scenario,
             "--duration", "300", "--run-dir", folder, "--progress", "0"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if in_flight:
            if wait_for_flight(folder, counter, process, FLIGHT_LINES, FLIGHT_WAIT_S) is None:
                problems.append(f"stop {stop}: no flight within {FLIGHT_WAIT_S:.0f} s")
            if flights == 0:
                wrong = second_start(args, folder, process.pid)
                if wrong:
                    problems.append(f"stop {stop}: {wrong}")
            time.sleep(rng.uniform(0, FLIGHT_SPREAD_S))
            flights += 1
        else:
            time.sleep(rng.uniform(0, EARLY_S))
        moments.append(time.monotonic() - started)
        process.send_signal(sig)
        try:
            process.wait(timeout=STOP_WAIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            problems.append(f"stop {stop}: {sig.name} did not stop halvane-sim")
            continue
        at = f"stop {stop} ({sig.name} after {moments[-1] * 1000:.0f} ms)"
        run = read_counter(folder)
        numbered = run is not None and run != counter
        # A signal in the first milliseconds may come before halvane-sim has its handler in
        # place; it then ends on the signal, and must have touched nothing.
        if process.returncode != 128 + sig and (process.returncode != -sig or numbered):
            problems.append(f"{at}: exit status {process.returncode}, not {128 + sig}")
        if not numbered:
            if listing(folder) != before:
                problems.append(f"{at}: before any run number, yet "
                                f"{sorted(listing(folder) - before)} appeared")
            continue
        for problem in check_stopped_run(folder, run, sig.name, in_flight):
            problems.append(f"{at}, run {run}: {problem}")
        if len(problems) > 20:
            break

    print(f"{args.stops} stops between {min(moments) * 1000:.0f} and "
          f"{max(moments) * 1000:.0f} ms into the run, {flights} of them in flight; "
          f"the counter now {read_counter(folder)}")
    return verdict("stop signals", problems, folder, args.keep)

if __name__ == "__main__":
    sys.exit(main())
