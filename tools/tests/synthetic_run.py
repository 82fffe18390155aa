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
