#!/usr/bin/env python3
"""A processor budget for the Pi, from halvane-sim: per thread of the program, the calls a
second through the platform seam by kind and the instructions a second of the program's own
code, and from them an estimate of the share of one core on a Pi 1, 2 and 3, for the described
receiver link and the burst link.

    scripts/lib/pi_budget.py [--sim build/default/sim/halvane-sim] [--board 2]
        [--scenario sim/scenarios/short-flight.scn] [--seed 1] [--keep DIR]

What is measured, on this machine:
- seam calls a second by kind (halvane-sim's --seam-calls tally): two flights of different
  lengths per link, their counts subtracted, so that start-up and calibration drop out;
- the program's own instructions per seam call, per thread (valgrind's callgrind, one output
  per thread, counters zeroed once the flight is steady): every instruction of the thread less
  what its calls into the virtual board cost (the board, its chip emulators and the tally all
  live in namespace sim), divided by the number of those calls. Under valgrind the program runs
  tens of times slower against a real-time world, so its per-second figures mean nothing; per
  seam call they do, and times the calls a second measured without valgrind they give the
  instructions a second. Instruction counts do not depend on the machine's load.

What is estimated: the share of a core on each Pi, from the cited figures in PIS below.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

LINKS = ("described", "burst")
# Markers of each of the program's threads in its callgrind output: a function only it runs.
THREAD_MARKERS = (
    ("attitude loop", "sim::SimHarness::programBody"),
    ("halvane-sat", "acquireGpsData"),
    ("halvane-baro", "acquireBarometerData"),
    ("halvane-ctl", "stabilize"),
    ("halvane-tlm", "TelemetryThread::body"),
    ("halvane-bat", "monitorBattery"),
)
THREADS = tuple(label for label, _ in THREAD_MARKERS)
KINDS = ("open", "close", "read", "write", "pread", "ioctl", "memory", "register", "file",
         "clock", "usleep", "pigpio", "thread", "socket")

# The Pis. The instruction rate is ARM's published Dhrystone figure for the core (DMIPS/MHz)
# times the clock, taken as instructions a second. The cost of one system call is given in
# processor cycles: `syscall` a call that returns at once, `wait` what a call that blocks and
# is woken again adds (the sleep, or an SPI or I2C transfer completed by an interrupt: two
# context switches and the interrupt). See docs/performance.md for where the figures come from.
PIS = (
    {"name": "Pi 1", "core": "ARM1176JZF-S", "mhz": 700, "dmips_per_mhz": 1.25},
    {"name": "Pi 2", "core": "Cortex-A7", "mhz": 900, "dmips_per_mhz": 1.9},
    {"name": "Pi 3", "core": "Cortex-A53", "mhz": 1200, "dmips_per_mhz": 2.3},
)
SYSCALL_CYCLES = 500
WAIT_CYCLES = 5000
# Each kind of seam call as system calls and waits. A device open walks the path and sets up
# the file; an SPI ioctl, an I2C read or write and a sleep block until the transfer or the
# timer is done; a register access is a load or store to the mapped window, no call at all.
KIND_COST = {
    "open": (4, 0), "close": (2, 0), "read": (1, 1), "write": (1, 1), "pread": (2, 0),
    "ioctl": (1, 1), "memory": (4, 0), "register": (0, 0), "file": (3, 0), "clock": (1, 0),
    "usleep": (1, 1), "pigpio": (1, 0), "thread": (1, 0), "socket": (3, 0),
}


def flight(args, folder, link, seconds, valgrind=False):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "halvane.conf"), "w", encoding="utf-8") as f:
        f.write(f"estimator = aided\nreceiver_link = {link}\n")
    # A signing key, so that telemetry signs what it sends as it would on a Pi with one.
    key = os.path.join(folder, "mavlink.key")
    with open(key, "w", encoding="utf-8") as f:
        f.write(os.urandom(32).hex() + "\n")
    os.chmod(key, 0o600)
    command = [args.sim, "--board", str(args.board), "--scenario", args.scenario,
               "--duration", str(seconds), "--run-dir", folder, "--seed", str(args.seed),
               "--progress", "0", "--telemetry", "udp:127.0.0.1:14550",
               "--seam-calls", os.path.join(folder, "seam-calls.tsv")]
    if valgrind:
        command = ["valgrind", "--tool=callgrind", "--separate-threads=yes",
                   "--callgrind-out-file=" + os.path.join(folder, "callgrind.out")] + command
    out = open(os.path.join(folder, "halvane-sim.txt"), "w", encoding="utf-8")
    return subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT), out


def seam_counts(path):
    """thread label -> (seconds the tally ran, {kind: count})."""
    out = {}
    with open(path, encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            fields = line.rstrip("\n").split("\t")
            # The first column is the thread's name; a kind of call is named "thread" too.
            name, rate = fields[0], float(fields[1])
            counts = {k: int(v) for k, v in zip(header[2:], fields[2:]) if k in KINDS}
            label = name if name in THREADS else "attitude loop"
            if label == "attitude loop" and sum(counts.values()) < 1000:
                continue  # halvane-sim's own main thread: a thread creation, nothing else
            out[label] = (sum(counts.values()) / rate if rate else 0.0, counts)
    return out


def steady_rates(short, long):
    """Calls a second by kind between the short and the long flight's ends."""
    rates = {}
    for label, (seconds, counts) in long.items():
        if label not in short:
            continue
        span = seconds - short[label][0]
        rates[label] = {k: (counts[k] - short[label][1][k]) / span for k in KINDS}
    return rates


def is_emulator(name):
    return name.startswith("sim::")


def is_seam_entry(name):
    # The outermost layer of the board: every call the program makes through the seam enters
    # it, and nothing below it calls back up (a board's inner calls start from sim code).
    return name.startswith("sim::TalliedBoard")


def callgrind_thread(path):
    """(functions seen, instructions, instructions inside the board's calls, board calls)."""
    names, seen = {}, set()
    total = inside = calls = 0
    caller = callee = None
    pending = None  # the call count of a call line; its cost is on the next line
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith(("fn=", "cfn=")):
                key, rest = line.split("=", 1)
                m = re.match(r"\((\d+)\)(?: (.*))?", rest.rstrip("\n"))
                if m.group(2) is not None:
                    names[m.group(1)] = m.group(2)
                name = names.get(m.group(1), "")
                if key == "fn":
                    caller = name
                    seen.add(name)
                else:
                    callee = name
            elif line.startswith("calls="):
                pending = int(line[6:].split()[0])
            elif line.startswith("summary:"):
                total = int(line.split()[1])
            elif line[:1].isdigit() or line[:1] in "+-*":
                if pending is not None:
                    fields = line.split()
                    if not is_emulator(caller) and is_seam_entry(callee):
                        inside += int(fields[1]) if len(fields) > 1 else 0
                        calls += pending
                    pending = None
    return seen, total, inside, calls


def own_instructions(folder):
    """thread label -> (own instructions, board calls) over the window callgrind kept."""
    out = {}
    for entry in sorted(os.listdir(folder)):
        if not entry.startswith("callgrind.out-"):
            continue
        seen, total, inside, calls = callgrind_thread(os.path.join(folder, entry))
        for label, marker in THREAD_MARKERS:
            if any(name.startswith(marker) for name in seen):
                out[label] = (total - inside, calls)
                break
    return out


def estimate(pi, rates, instructions_per_s):
    hz = pi["mhz"] * 1e6
    system_s = sum(rates[k] * (KIND_COST[k][0] * SYSCALL_CYCLES + KIND_COST[k][1] * WAIT_CYCLES)
                   for k in KINDS) / hz
    code_s = instructions_per_s / (pi["dmips_per_mhz"] * hz)
    return system_s, code_s


def print_tables(figures):
    print("\nMeasured (this machine): seam calls a second by kind, the program's own "
          "instructions per seam call and a second")
    for link in LINKS:
        print(f"\n{link} link")
        print("| thread | seam calls/s by kind | total | own instructions per call | "
              "own instructions/s |")
        print("|---|---|---|---|---|")
        for label in THREADS:
            f = figures[link].get(label)
            if not f:
                continue
            rates, per_call, per_s = f
            kinds = ", ".join(f"{k} {v:.0f}" for k, v in rates.items() if v >= 0.5)
            print(f"| {label} | {kinds} | {sum(rates.values()):.0f} | {per_call:.0f} | "
                  f"{per_s / 1e6:.2f} M |")
    print(f"\nEstimated share of one core (system calls at {SYSCALL_CYCLES} cycles, waits at "
          f"{WAIT_CYCLES} cycles, code at DMIPS/MHz x MHz instructions a second)")
    for pi in PIS:
        print(f"\n{pi['name']} ({pi['core']}, {pi['mhz']} MHz, {pi['dmips_per_mhz']} DMIPS/MHz)")
        print("| thread | described: calls | code | share | burst: calls | code | share |")
        print("|---|---|---|---|---|---|---|")
        sums = {link: [0.0, 0.0] for link in LINKS}
        for label in THREADS:
            row = f"| {label} |"
            for link in LINKS:
                f = figures[link].get(label)
                if not f:
                    row += " - | - | - |"
                    continue
                system_s, code_s = estimate(pi, f[0], f[2])
                sums[link][0] += system_s
                sums[link][1] += code_s
                row += (f" {100 * system_s:.1f} % | {100 * code_s:.1f} % | "
                        f"{100 * (system_s + code_s):.1f} % |")
            print(row)
        row = "| whole program |"
        for link in LINKS:
            s, c = sums[link]
            row += f" {100 * s:.1f} % | {100 * c:.1f} % | **{100 * (s + c):.1f} %** |"
        print(row)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", default="build/default/sim/halvane-sim")
    parser.add_argument("--board", type=int, default=2)
    parser.add_argument("--scenario", default="sim/scenarios/short-flight.scn")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--short", type=float, default=15.0, help="the short flight, seconds")
    parser.add_argument("--long", type=float, default=45.0, help="the long flight, seconds")
    parser.add_argument("--steady", type=float, default=12.0,
                        help="seconds into the valgrind flight when callgrind starts afresh")
    parser.add_argument("--keep", help="folder for the runs (kept); default a temporary one")
    parser.add_argument("--again", metavar="DIR",
                        help="work the figures out again from the runs kept in DIR")
    args = parser.parse_args()

    if args.again:
        print_figures(args, args.again, None)
        return 0
    root = args.keep or tempfile.mkdtemp(prefix="halvane-pi-budget-")
    failed = fly(args, root)
    print_figures(args, root, os.getloadavg()[0])
    if not args.keep:
        shutil.rmtree(root)
    return 1 if failed else 0


def fly(args, root):
    """The short, long and callgrind flights of both links, all at once; True if one failed."""
    runs = {}
    for link in LINKS:
        runs[(link, "short")] = flight(args, f"{root}/{link}-short", link, args.short)
        runs[(link, "long")] = flight(args, f"{root}/{link}-long", link, args.long)
        runs[(link, "callgrind")] = flight(args, f"{root}/{link}-callgrind", link, args.long,
                                           valgrind=True)
    time.sleep(args.steady)
    for link in LINKS:
        # Start counting afresh: start-up and calibration are behind us.
        subprocess.run(["callgrind_control", "-z", str(runs[(link, "callgrind")][0].pid)],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    failed = False
    for key, (process, out) in runs.items():
        if process.wait() != 0:
            print(f"pi-budget: the {key[0]} {key[1]} flight ended with {process.returncode} "
                  f"(see {root}/{key[0]}-{key[1]}/halvane-sim.txt)", file=sys.stderr)
            failed = True
        out.close()
    return failed


def print_figures(args, root, load):
    figures = {}
    for link in LINKS:
        rates = steady_rates(seam_counts(f"{root}/{link}-short/seam-calls.tsv"),
                             seam_counts(f"{root}/{link}-long/seam-calls.tsv"))
        own = own_instructions(f"{root}/{link}-callgrind")
        figures[link] = {}
        for label, kinds in rates.items():
            instructions, calls = own.get(label, (0, 0))
            per_call = instructions / calls if calls else 0.0
            figures[link][label] = (kinds, per_call, per_call * sum(kinds.values()))

    print(f"halvane-sim, board {args.board}, {args.scenario}, seed {args.seed}; estimator aided, "
          f"battery monitor, signed telemetry to udp:127.0.0.1:14550; seam calls between "
          f"{args.short:.0f} s and {args.long:.0f} s flights" +
          (f"; load average {load:.1f}" if load is not None else ""))
    print_tables(figures)


if __name__ == "__main__":
    sys.exit(main())
