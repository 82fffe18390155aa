"""Reading Halvane's logs and halvane-sim's run files, for halvane-csv and halvane-report."""

import os
import re

# The attitude log: a header of 32 names (the barometer's two columns share one), then 33
# tab-separated values a line.
ATTITUDE_HEADER = ("time ROLL PITCH YAW | p q r(calibrated) | ax ay az | gx gy gz | mx my mz | "
                   "ax2 ay2 az2 | gx2 gy2 gz2 | mx2 my2 mz2 | barometer | "
                   "lat long l_acc h_ell h_msa h_acc")
ATTITUDE_COLUMNS = [
    "tsum", "roll", "pitch", "yaw", "p", "q", "r",
    "accx", "accy", "accz", "gyrx", "gyry", "gyrz", "magx", "magy", "magz",
    "accx2", "accy2", "accz2", "gyrx2", "gyry2", "gyrz2", "magx2", "magy2", "magz2",
    "pressure", "temperature", "latitude", "longitude", "l_acc", "h_ell", "h_msl", "h_acc",
]
# The control log has no header.
CONTROL_COLUMNS = ["tsum", "rc2", "rc3", "roll", "pitch", "rc0", "rc5", "rc1", "rc4",
                   "out2", "out3", "out0"]

ATTITUDE, CONTROL, TRUTH = "attitude", "control", "truth"


def kind_of(path, first_line):
    """Which log a file is, from its first line, else from its name."""
    line = first_line.rstrip("\r\n")
    if line.startswith("time ROLL PITCH YAW"):
        return ATTITUDE
    if line.startswith("time\troll\tpitch\tyaw\t"):
        return TRUTH
    fields = line.split("\t")
    name = os.path.basename(path)
    if len(fields) == len(CONTROL_COLUMNS) or name.startswith("Control_output_"):
        return CONTROL
    if name.startswith("AHRS_output_"):
        return ATTITUDE
    return None


def read_table(path):
    """(kind, column names, rows of text fields, bad lines as (line number, text))."""
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    if not lines:
        return None, [], [], []
    kind = kind_of(path, lines[0])
    body = lines
    if kind == ATTITUDE:
        names = ATTITUDE_COLUMNS
        body = lines[1:] if lines[0].startswith("time ROLL") else lines
        first = 2 if body is not lines else 1
    elif kind == CONTROL:
        names = CONTROL_COLUMNS
        first = 1
    elif kind == TRUTH:
        names = lines[0].split("\t")
        body = lines[1:]
        first = 2
    else:
        return None, [], [], []
    rows, bad = [], []
    for number, text in enumerate(body, start=first):
        fields = text.split("\t")
        if len(fields) != len(names):
            bad.append((number, text))
            continue
        rows.append(fields)
    return kind, names, rows, bad


def numeric(names, rows):
    """Columns by name as lists of floats (text columns stay text)."""
    columns = {n: [] for n in names}
    for row in rows:
        for n, v in zip(names, row):
            try:
                columns[n].append(float(v))
            except ValueError:
                columns[n].append(v)
    return columns


def latest_run(output_dir):
    numbers = []
    for name in os.listdir(output_dir):
        m = re.fullmatch(r"AHRS_output_(-?\d+)\.txt", name)
        if m:
            numbers.append(int(m.group(1)))
    return max(numbers) if numbers else None


def read_run_info(path):
    """halvane-sim's Sim_run_N.txt: keys, phases and faults."""
    info = {"phases": [], "faults": []}
    if not os.path.exists(path):
        return info
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            parts = line.split("\t")
            if parts[0] == "phase" and len(parts) == 3:
                info["phases"].append((float(parts[1]), parts[2]))
            elif parts[0] == "fault" and len(parts) == 4:
                info["faults"].append((float(parts[1]), parts[2], parts[3]))
            elif len(parts) == 2:
                info[parts[0]] = parts[1]
    return info
