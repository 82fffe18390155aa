#!/usr/bin/env python3
"""A long halvane-sim run: memory (resident set), open descriptors and threads along the way,
loop rates per minute, and the log line counts against the passes made.

Attitude rates per minute come from the attitude log's time column; control rates from the
times at which the control pass's one pause began (halvane-sim --control-times), which also
count the control passes: every pass writes its line before its pause, so the control log
holds as many lines as there were pauses, or one more when the run stopped between the two.
The attitude passes are set against the time column: one line per pass, so the lines after
the first number the intervals the column sums.

Fails when halvane-sim does not end by itself or ends on a signal, when the program ended,
when a line is broken or missing, or when the resident set grew by more than MAX_GROWTH_MB
from the end of the first minute (half of the run for runs of two minutes or less) to the
end, beyond what the pause-time collector itself takes (16 bytes a pause), or when the open
descriptors or the threads after that point ever number more than at it (a log left open per
pass, a thread started per failure). A sample may catch a pass with a log or a device open, so
descriptors may exceed the settled count by MAX_TRANSIENT_FDS.

usage: soak.py HALVANE_SIM SCENARIO MINUTES [--board N] [--keep DIR]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from run_logs import runfiles

SAMPLE_S = 5.0
MAX_GROWTH_MB = 4.0
COLLECTOR_BYTES_PER_PAUSE = 16
MAX_TRANSIENT_FDS = 4


def sample(pid):
    """Resident set in KiB, open descriptors and threads of the process, or None."""
    try:
        kib = threads = None
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    kib = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        fds = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None
    if kib is None or threads is None:
        return None
    return kib, fds, threads


def fly(args, folder, seconds, times_path, out_path, problems):
    """Runs halvane-sim, sampling the process along the way; returns the samples (seconds
    since start, KiB, descriptors, threads) and what halvane-sim printed."""
    with open(out_path, "w") as out:
        started = time.monotonic()
        process = subprocess.Popen(
            [args.sim, "--board", str(args.board), "--scenario", args.scenario, "--duration",
             str(seconds), "--run-dir", folder, "--progress", "0", "--control-times",
             times_path], stdout=out, stderr=subprocess.STDOUT)
        samples = []
        deadline = started + seconds + 120
        while process.poll() is None and time.monotonic() < deadline:
            time.sleep(SAMPLE_S)
            taken = sample(process.pid)
            at = time.monotonic() - started
            # After the run halvane-sim reads the logs back for its summary: not the program.
            if taken is not None and process.poll() is None and at < seconds:
                samples.append((at,) + taken)
        if process.poll() is None:
            process.kill()
            process.wait()
            problems.append("halvane-sim did not end by itself: killed")
    status = process.returncode
    if status != 0:
        problems.append(f"halvane-sim ended with {status}")
    with open(out_path, errors="replace") as f:
        return samples, f.read()


def read_logs(folder, times_path, problems):
    """The attitude log's times, the control log's line count and the control pauses' start
    times (µs), with the broken lines and a count that does not match the passes told."""
    attitude_times = []
    broken = 0
    with open(runfiles.run_file_path(folder, "attitude", 1), errors="replace") as f:
        next(f, None)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) != len(runfiles.ATTITUDE_COLUMNS) or not line.endswith("\n"):
                broken += 1
                continue
            attitude_times.append(float(fields[0]))
    control_lines = 0
    with open(runfiles.run_file_path(folder, "control", 1), errors="replace") as f:
        for line in f:
            if len(line.rstrip("\n").split("\t")) != len(runfiles.CONTROL_COLUMNS) or \
                    not line.endswith("\n"):
                broken += 1
            control_lines += 1
    pauses = []
    with open(times_path) as f:
        for line in f:
            pauses.append(int(line.split()[0]))
    if broken:
        problems.append(f"{broken} broken log lines")
    if not (len(pauses) <= control_lines <= len(pauses) + 1):
        problems.append(f"{control_lines} control lines for {len(pauses)} control passes")
    return attitude_times, control_lines, pauses


def print_minutes(args, samples, attitude_times, pauses):
    """One line a minute: both loops' rates and the process's last sample in it."""
    minutes = max(1, int(round(args.minutes)))
    att_per_minute = [0] * (minutes + 1)
    for t in attitude_times:
        att_per_minute[min(minutes, int(t // 60))] += 1
    ctl_per_minute = [0] * (minutes + 1)
    for micros in pauses:
        ctl_per_minute[min(minutes, int((micros - pauses[0]) / 60e6))] += 1
    print("minute | attitude /s | control /s | RSS MiB | descriptors | threads "
          "(last sample in the minute)")
    att_end = attitude_times[-1] if attitude_times else 0.0
    ctl_end = (pauses[-1] - pauses[0]) / 1e6 if pauses else 0.0

    def rate(count, minute, end):
        covered = min(60.0, end - minute * 60.0)
        return f"{count / covered:.2f}" if covered > 1.0 else "-"

    for m in range(minutes):
        in_minute = [x for x in samples if m * 60 <= x[0] < (m + 1) * 60]
        last = in_minute[-1] if in_minute else None
        rss = f"{last[1] / 1024:7.1f}" if last else "      -"
        fds = f"{last[2]:11d}" if last else "          -"
        threads = f"{last[3]:7d}" if last else "      -"
        # The attitude log's time starts some seconds after the run (start-up, calibration),
        # so its last minute is a short one.
        print(f"{m + 1:6d} | {rate(att_per_minute[m], m, att_end):>11} | "
              f"{rate(ctl_per_minute[m], m, ctl_end):>10} | {rss} | {fds} | {threads}")


def check_growth(samples, seconds, pauses, problems):
    """Descriptors, threads and the resident set after the run settled against what it held
    then."""
    if not samples:
        problems.append("no memory sample")
        return
    settle = min(60.0, seconds / 2)
    settled = [x for x in samples if x[0] >= settle] or samples[-1:]
    base = settled[0][1]
    end = samples[-1][1]
    base_fds, base_threads = settled[0][2], settled[0][3]
    most_fds = max(x[2] for x in settled)
    most_threads = max(x[3] for x in settled)
    print(f"descriptors: {base_fds} at {settled[0][0]:.0f} s, at most {most_fds} after; "
          f"threads: {base_threads} at {settled[0][0]:.0f} s, at most {most_threads} after")
    if most_fds > base_fds + MAX_TRANSIENT_FDS:
        problems.append(f"open descriptors rose from {base_fds} to {most_fds}")
    if most_threads > base_threads:
        problems.append(f"threads rose from {base_threads} to {most_threads}")
    pauses_after = sum(1 for micros in pauses if (micros - pauses[0]) / 1e6 >= settle)
    collector_kib = pauses_after * COLLECTOR_BYTES_PER_PAUSE / 1024
    growth_mb = (end - base - collector_kib) / 1024
    print(f"RSS: {samples[0][1] / 1024:.1f} MiB at {samples[0][0]:.0f} s, "
          f"{base / 1024:.1f} MiB at {settle:.0f} s, {end / 1024:.1f} MiB at the end; "
          f"growth after {settle:.0f} s less the collector's {collector_kib / 1024:.2f} MiB: "
          f"{growth_mb:+.2f} MiB")
    if growth_mb > MAX_GROWTH_MB:
        problems.append(f"resident set grew by {growth_mb:.1f} MiB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sim")
    parser.add_argument("scenario")
    parser.add_argument("minutes", type=float)
    parser.add_argument("--board", type=int, default=2)
    parser.add_argument("--keep")
    args = parser.parse_args()
    seconds = args.minutes * 60.0
    folder = args.keep or tempfile.mkdtemp(prefix="halvane-soak.")
    os.makedirs(folder, exist_ok=True)
    times_path = os.path.join(folder, "control-times.txt")
    problems = []

    samples, output = fly(args, folder, seconds, times_path, os.path.join(folder, "sim.out"),
                          problems)
    if "program: running until stopped" not in output:
        problems.append("the program did not run to the end")
    attitude_times, control_lines, pauses = read_logs(folder, times_path, problems)
    span = attitude_times[-1] - attitude_times[0] if len(attitude_times) > 1 else 0.0
    expected_att = span * 130.0 + 1

    print(f"soak: board {args.board}, {args.minutes:g} min; run folder {folder}")
    print_minutes(args, samples, attitude_times, pauses)
    check_growth(samples, seconds, pauses, problems)
    print(f"attitude: {len(attitude_times)} lines over {span:.1f} s of its time column "
          f"({(len(attitude_times) - 1) / span if span else 0:.2f}/s; "
          f"{expected_att:.0f} passes at 130/s)")
    print(f"control: {control_lines} lines for {len(pauses)} passes")
    for problem in problems:
        print("FAIL:", problem)
    if not problems and not args.keep:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"soak: {'all checks passed' if not problems else f'{len(problems)} problems'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
