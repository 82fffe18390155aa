"""A small run folder as halvane-sim leaves it, for the tools' tests: the attitude and control
logs on the attitude loop's clock, the truth on halvane-sim's clock (the offset later), and
the run record that ties the two together."""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
from halvane_runfiles import ATTITUDE_COLUMNS, ATTITUDE_HEADER, OUTPUT_FOLDER  # noqa: E402
from halvane_runfiles import TRUTH_HEADER, run_file_name  # noqa: E402

TRUTH_NAMES = TRUTH_HEADER.split("\t")
OFFSET = 2.5  # truth time = log time + this


def roll_at(t):
    """The aircraft's roll (rad) at log time t: the same in the estimate and the truth."""
    return 0.2 * math.sin(t)


def write_run(folder, run=3, record=True, summary=True, offset=OFFSET):
    out = os.path.join(folder, OUTPUT_FOLDER)
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, run_file_name("attitude", run)), "w") as f:
        f.write(ATTITUDE_HEADER + "\n")
        for i in range(400):
            t = i / 130.0
            values = [0.0] * len(ATTITUDE_COLUMNS)
            values[0] = t
            values[1] = roll_at(t)
            values[2] = 0.05 * math.cos(t)
            values[9] = 9.80665
            values[10] = 0.1  # gyrx, rad/s
            values[25] = 1000.0 - t
            values[26] = 20.0
            if i % 26 == 0:
                values[27:33] = [52.0 + 1e-5 * i, 4.5, 2.5, 166.0, 120.0, 3.5]
            f.write("\t".join(f"{v:.6f}" for v in values) + "\n")
        f.write("1.0\t2.0\n")  # a line cut short when the run was stopped
    with open(os.path.join(out, run_file_name("control", run)), "w") as f:
        for i in range(300):
            mode = 1900 if 100 <= i < 200 else 1000
            t = max(0.0, (i - 20) * 0.0095)  # the first lines come before the attitude loop
            f.write(f"{t:.4f}\t1090\t1500\t0.0100\t0.0200\t1500\t1500\t1500\t{mode}"
                    f"\t1502\t1500\t1504\n")
    with open(os.path.join(out, run_file_name("truth", run)), "w") as f:
        f.write("\t".join(TRUTH_NAMES) + "\n")
        for i in range(1, 1200):
            t = i * 0.005
            row = [t, roll_at(t - offset), 0.05 * math.cos(t - offset)] + [0.0] * 34 + [
                "cruise" if t >= 1.0 else "ground"]
            row[10], row[11], row[12] = 52.0 + 1e-6 * i, 4.5, 120.0
            f.write("\t".join(f"{v:.6f}" if isinstance(v, float) else v for v in row) + "\n")
    if record:
        with open(os.path.join(out, run_file_name("record", run)), "w") as f:
            f.write(f"scenario\tSynthetic\nboard\t2\ntruth_offset\t{offset:.4f}\n"
                    "truth_offset_from\trates\nphase\t0.000\tground\nphase\t1.000\tcruise\n"
                    "fault\t3.000\ti2c-1@0x77\tsilent\n")
    if summary:
        with open(os.path.join(out, run_file_name("summary", run)), "w") as f:
            f.write("=== halvane-sim summary ===\n"
                    "verdict: WARN (1 pass, 1 warn, 0 fail)\n"
                    "  pass  attitude loop 129.5 Hz <limits>\n"
                    "  warn  fault 3.0 s i2c-1@0x77 silent: barometer zero in 100%\n"
                    "scenario Synthetic, board 2, seed 1, 6.0 s\n")
    return out


def long_run_roll(t):
    """The long run's bank (rad): a circuit's turns, one every 40 s."""
    return 0.5 * math.sin(2.0 * math.pi * t / 40.0)


def long_run_yaw(t):
    """The long run's yaw (rad, the program's: nose left positive), one full turn every 40 s,
    so it crosses ±180° ninety times an hour."""
    return (2.0 * math.pi * t / 40.0 + math.pi) % (2.0 * math.pi) - math.pi


def write_long_run(folder, seconds, run=1, offset=OFFSET):
    """A run folder of `seconds` of flight at the program's rates (the attitude loop at 130 Hz,
    the control loop at about 103 Hz, the truth at 200 Hz), for the report's size and speed:
    its page must keep to its bound however long the flight."""
    out = os.path.join(folder, "output")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, f"AHRS_output_{run}.txt"), "w") as f:
        f.write(ATTITUDE_HEADER + "\n")
        lines = []
        for i in range(int(seconds * 130)):
            t = i / 130.0
            fix = (f"{52.0 + 1e-7 * i:.7f}\t4.500000\t2.5\t166.0\t{120.0 + 0.001 * i:.3f}\t3.5"
                   if i % 130 == 0 else "0\t0\t0\t0\t0\t0")
            lines.append(f"{t:.6f}\t{long_run_roll(t):.6f}\t0.050000\t{long_run_yaw(t):.6f}\t"
                         f"0.010000\t0.020000\t0.030000\t0.1\t0.2\t9.80665\t0.01\t0.02\t0.03\t"
                         f"20.0\t-5.0\t40.0\t0.1\t0.2\t9.80665\t0.01\t0.02\t0.03\t20.0\t-5.0\t"
                         f"40.0\t{1000.0 - 0.001 * (i % 5000):.4f}\t20.0\t{fix}")
            if len(lines) == 10000:
                f.write("\n".join(lines) + "\n")
                lines = []
        f.write("\n".join(lines) + ("\n" if lines else ""))
    with open(os.path.join(out, f"Control_output_{run}.txt"), "w") as f:
        lines = []
        for i in range(int(seconds * 103)):
            t = i / 103.0
            mode = 1900 if (t // 60) % 2 else 1000
            lines.append(f"{t:.4f}\t1516\t1500\t0.0100\t0.0200\t1500\t1500\t1500\t{mode}\t1502"
                         f"\t1500\t1504")
            if len(lines) == 10000:
                f.write("\n".join(lines) + "\n")
                lines = []
        f.write("\n".join(lines) + ("\n" if lines else ""))
    with open(os.path.join(out, f"Truth_output_{run}.txt"), "w") as f:
        f.write("\t".join(TRUTH_NAMES) + "\n")
        lines = []
        zeros = "\t".join(["0"] * 23)  # height_agl to rc5
        for i in range(int((seconds + offset) * 200)):
            t = i * 0.005
            lines.append(f"{t:.4f}\t{long_run_roll(t - offset):.6f}\t0.050000\t"
                         f"{long_run_yaw(t - offset):.6f}\t0.010000\t0.020000\t0.030000\t"
                         f"0\t0\t9.8\t{52.0 + 1e-7 * i:.8f}\t4.50000000\t{120.0 + 1e-4 * i:.3f}"
                         f"\t{zeros}\t1\tcruise")
            if len(lines) == 10000:
                f.write("\n".join(lines) + "\n")
                lines = []
        f.write("\n".join(lines) + ("\n" if lines else ""))
    with open(os.path.join(out, f"Sim_run_{run}.txt"), "w") as f:
        f.write(f"scenario\tLong synthetic\nboard\t2\ntruth_offset\t{offset:.4f}\n"
                "truth_offset_from\trates\nphase\t0.000\tcruise\n")
    return out
