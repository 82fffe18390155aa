"""What the robustness scripts check in a project folder: the counter, and whether a run's logs
hold whole lines only."""
import os
import re
import shutil
import time

ATTITUDE_HEADER = ("time ROLL PITCH YAW | p q r(calibrated) | ax ay az | gx gy gz | mx my mz | "
                   "ax2 ay2 az2 | gx2 gy2 gz2 | mx2 my2 mz2 | barometer | "
                   "lat long l_acc h_ell h_msa h_acc")
ATTITUDE_LINE = re.compile(r"-?\d+\.\d{6}(\t-?\d+\.\d{6}){32}")
CONTROL_LINE = re.compile(r"-?\d+\.\d{4}(\t-?\d+){2}(\t-?\d+\.\d{4}){2}(\t-?\d+){7}")
# The truth log: 38 tab-separated columns, the last the phase's name.
TRUTH_LINE = re.compile(r"(-?\d+(\.\d+)?\t){37}\S+")


def read_counter(folder):
    """The number counter.txt holds, or None when it is missing or not one whole number."""
    try:
        with open(os.path.join(folder, "counter.txt"), "rb") as f:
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
            log = os.path.join(folder, "output", f"AHRS_output_{run}.txt")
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
    return ((os.path.join(folder, "output", f"AHRS_output_{run}.txt"), ATTITUDE_HEADER,
             ATTITUDE_LINE),
            (os.path.join(folder, "output", f"Control_output_{run}.txt"), None, CONTROL_LINE))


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
