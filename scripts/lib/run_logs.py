"""What the robustness scripts check in a project folder: the counter, and whether a run's logs
hold whole lines only."""
import os
import re
import shutil
import sys
import time

# The run files' names and layout and the board's devices, from the tools' modules.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "tools"))
import halvane_boardmap as boardmap  # noqa: E402,F401
import halvane_runfiles as runfiles  # noqa: E402
from halvane_runfiles import ATTITUDE_HEADER  # noqa: E402,F401

_ATTITUDE_VALUE = rf"-?\d+\.\d{{{runfiles.ATTITUDE_DECIMALS}}}"
ATTITUDE_LINE = re.compile(
    rf"{_ATTITUDE_VALUE}(\t{_ATTITUDE_VALUE}){{{len(runfiles.ATTITUDE_COLUMNS) - 1}}}")
# The control log: the time, RC 2 and 3, roll and pitch, then seven whole numbers.
_CONTROL_VALUE = rf"-?\d+\.\d{{{runfiles.CONTROL_DECIMALS}}}"
CONTROL_LINE = re.compile(
    rf"{_CONTROL_VALUE}(\t-?\d+){{2}}(\t{_CONTROL_VALUE}){{2}}(\t-?\d+){{7}}")
assert 1 + 2 + 2 + 7 == len(runfiles.CONTROL_COLUMNS)
# The truth log: tab-separated columns, the last the phase's name.
TRUTH_LINE = re.compile(
    rf"(-?\d+(\.\d+)?\t){{{len(runfiles.TRUTH_HEADER.split(chr(9))) - 1}}}\S+")


def read_counter(folder):
    """The number the counter file holds, or None when it is missing or not one whole number."""
    try:
        with open(runfiles.counter_path(folder), "rb") as f:
            text = f.read()
    except OSError:
        return None
    return int(text) if re.fullmatch(rb"-?\d+\n", text) else None


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except OSError:
        return 0


def wait_for_flight(folder, counter_before, process, lines, timeout_s):
    """The run number this start took, once its attitude log holds more than `lines` lines;
    None when the process ended or the time ran out first."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline and process.poll() is None:
        run = read_counter(folder)
        if run is not None and run != counter_before:
            log = runfiles.run_file_path(folder, "attitude", run)
            if count_lines(log) > lines:
                return run
        time.sleep(0.02)
    return None


def whole_lines(path, header, line_pattern, need_lines=True):
    """What is wrong with a log that a stop or a cut ended (None: nothing): it ends in a newline
    and every line is whole."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("ascii", "replace")
    except OSError as error:
        return f"cannot be read: {error.strerror}"
    if not text:
        return "is empty" if need_lines else None
    if not text.endswith("\n"):
        return f"ends in a partial line {text.splitlines()[-1][:60]!r}"
    lines = text.splitlines()
    if header is not None:
        if lines[0] != header:
            return f"starts with {lines[0][:60]!r}"
        lines = lines[1:]
    if not lines and need_lines:
        return "holds no line of flight"
    for number, line in enumerate(lines, start=1):
        if not line_pattern.fullmatch(line):
            return f"line {number} is broken: {line[:60]!r}"
    return None


def run_logs(folder, run):
    """The program's two logs of a run, each with its header and line pattern."""
    return ((runfiles.run_file_path(folder, "attitude", run), ATTITUDE_HEADER, ATTITUDE_LINE),
            (runfiles.run_file_path(folder, "control", run), None, CONTROL_LINE))


def verdict(name, problems, folder, keep):
    """Prints the problems and the verdict line, removes the folder of a passing run unless it
    is to be kept, and returns the exit status."""
    for problem in problems:
        print("FAIL:", problem)
    if not problems and not keep:
        shutil.rmtree(folder, ignore_errors=True)
    elif problems:
        print("folder kept:", folder)
    print(f"{name}: {'all checks passed' if not problems else f'{len(problems)} problems'}")
    return 1 if problems else 0
