"""Reading Halvane's logs and halvane-sim's run files, for halvane-csv and halvane-report.

Nothing here raises on a malformed file: lines that cannot be read are handed back with the
reason, so each tool can say what it left out."""

import math
import operator
import os
import re
from array import array

import halvane_paths

from halvane_runfiles import ATTITUDE_COLUMNS, ATTITUDE_HEADER, CONTROL_COLUMNS, RUN_FILES
from halvane_runfiles import TRUTH_HEADER, run_file_name

# The attitude log is told by the first four names of its header, and a line with its first
# two is taken for the header; the truth log is told by its first four names.
ATTITUDE_HEADER_START = " ".join(ATTITUDE_HEADER.split(" ")[:4])
ATTITUDE_HEADER_LINE = " ".join(ATTITUDE_HEADER.split(" ")[:2])
TRUTH_HEADER_START = "\t".join(TRUTH_HEADER.split("\t")[:4]) + "\t"
# halvane-sim's truth log names its own columns; these are the ones it writes.
TRUTH_TEXT_COLUMNS = {"phase"}

ATTITUDE, CONTROL, TRUTH = "attitude", "control", "truth"

# One clock and one name for time in everything the tools write: the attitude loop's time
# sum, which the control log repeats and to which the truth is moved by the run's offset.
TIME = "time_s"
DEG = 180.0 / math.pi

_RAD, _RATE = ("deg", DEG), ("deg_s", DEG)
_ACC, _MAG, _US, _M = ("m_s2", 1.0), ("uT", 1.0), ("us", 1.0), ("m", 1.0)
# Unit suffix and the factor from the logged value, by column name. Angles and rates leave
# the logs in radians and become degrees, as the report shows them.
UNITS = {
    "roll": _RAD, "pitch": _RAD, "yaw": _RAD, "p": _RATE, "q": _RATE, "r": _RATE,
    "pressure": ("mbar", 1.0), "temperature": ("degC", 1.0),
    "latitude": ("deg", 1.0), "longitude": ("deg", 1.0),
    "l_acc": _M, "h_ell": _M, "h_msl": _M, "h_acc": _M,
    # truth
    "fx": _ACC, "fy": _ACC, "fz": _ACC, "height_msl": _M, "height_agl": _M,
    "airspeed": ("m_s", 1.0), "climb": ("m_s", 1.0), "heading": ("deg", 1.0),
    "on_ground": ("flag", 1.0), "rc_signal": ("flag", 1.0),
    "elevator": _RAD, "aileron_left": _RAD, "aileron_right": _RAD, "rudder": _RAD,
    "throttle": ("fraction", 1.0), "phase": ("name", None),
}
for _axis in "xyz":
    for _suffix in ("", "2"):
        UNITS[f"acc{_axis}{_suffix}"] = _ACC
        UNITS[f"gyr{_axis}{_suffix}"] = _RATE
        UNITS[f"mag{_axis}{_suffix}"] = _MAG
for _i in range(8):
    UNITS[f"rc{_i}"] = _US
    UNITS[f"out{_i}"] = _US

# The name of each kind of log, with its run number as the group.
LOG_NAMES = {kind: re.compile(re.escape(RUN_FILES[kind][0]) + r"(\d+)" +
                              re.escape(RUN_FILES[kind][1]))
             for kind in (ATTITUDE, CONTROL, TRUTH)}


def unit_of(name):
    """(column name with its unit, factor from the logged value); factor None: text."""
    if name in UNITS:
        suffix, factor = UNITS[name]
        return (f"{name}_{suffix}" if factor is not None else name), factor
    return name, 1.0


def log_of_name(path):
    """(kind, run number) of a log by its file name; (None, None) for another name."""
    name = os.path.basename(path)
    for kind, pattern in LOG_NAMES.items():
        m = pattern.fullmatch(name)
        if m:
            return kind, int(m.group(1))
    return None, None


def run_number_of(path):
    return log_of_name(path)[1]


def kind_of(path, first_line):
    """Which log a file is, from its first line; a headerless control log also by its name."""
    line = first_line.rstrip("\r\n")
    if line.startswith(ATTITUDE_HEADER_START):
        return ATTITUDE
    if line.startswith(TRUTH_HEADER_START):
        return TRUTH
    named = log_of_name(path)[0]
    fields = line.split("\t")
    if len(fields) == len(CONTROL_COLUMNS) or named == CONTROL:
        return CONTROL
    if named == ATTITUDE:
        return ATTITUDE  # a log whose header was lost
    return None


class Table:
    """One log: its kind, column names, rows of floats (text in text columns), the lines
    left out as (line number, reason), and the rows' fields as written."""

    def __init__(self, kind, names):
        self.kind, self.names = kind, names
        self.rows, self.texts, self.bad = [], [], []
        self.header = False  # the attitude log's header line was there

    def column(self, name):
        i = self.names.index(name)
        return [row[i] for row in self.rows]


def read_table(path):
    """The log at path as a Table, or None when it is not an attitude, control or truth log.
    OSError is left to the caller (a missing or unreadable file)."""
    with halvane_paths.open_file(path) as f:
        data = f.read()
    lines = data.decode("utf-8", errors="replace").splitlines()
    if not lines:
        return None
    kind = kind_of(path, lines[0])
    if kind is None:
        return None
    first, header = 1, False
    if kind == ATTITUDE:
        names = ATTITUDE_COLUMNS
        header = lines[0].startswith(ATTITUDE_HEADER_LINE)
        if header:
            lines, first = lines[1:], 2
    elif kind == CONTROL:
        names = CONTROL_COLUMNS
    else:
        names = lines[0].split("\t")
        lines, first = lines[1:], 2
    table = Table(kind, names)
    table.header = kind == ATTITUDE and header
    text_columns = [kind == TRUTH and n in TRUTH_TEXT_COLUMNS for n in names]
    for number, text in enumerate(lines, start=first):
        fields = text.split("\t")
        if len(fields) != len(names):
            table.bad.append((number, f"{len(fields)} values instead of {len(names)}"))
            continue
        row = []
        for field, is_text in zip(fields, text_columns):
            if is_text:
                row.append(field)
                continue
            try:
                value = float(field)
            except ValueError:
                value = None
            if value is None or not math.isfinite(value):
                row = None
                table.bad.append((number, f"{number_problem(field)}: {shorten(field)}"))
                break
            row.append(value)
        if row is not None:
            table.rows.append(row)
            table.texts.append(fields)
    return table


def shorten(text, limit=24):
    """A word from a file, quoted for a message: short, control bytes escaped."""
    shown = text if len(text) <= limit else text[:limit] + "..."
    return repr(shown)


def latest_run(output_dir):
    numbers = []
    for name in os.listdir(output_dir):
        kind, run = log_of_name(name)
        if kind == ATTITUDE:
            numbers.append(run)
    return max(numbers) if numbers else None


def run_file(output_dir, kind, run):
    """Run `run`'s file of a kind (ATTITUDE, CONTROL, TRUTH, "record", "summary")."""
    return os.path.join(output_dir, run_file_name(kind, run))


def read_run_info(path):
    """halvane-sim's run record (Sim_run_N.txt) as (info, problems): info holds its keys,
    "phases" as (start, name) and "faults" as (start, device, fault), on halvane-sim's clock;
    problems are the lines it could not read. info is None when there is no record."""
    problems = []
    if not os.path.isfile(path):
        return None, problems
    info = {"phases": [], "faults": []}
    with halvane_paths.open_file(path) as f:
        lines = f.read().decode("utf-8", errors="replace").splitlines()
    for number, line in enumerate(lines, start=1):
        parts = line.split("\t")
        try:
            if parts[0] == "phase" and len(parts) == 3:
                info["phases"].append((finite(parts[1]), parts[2]))
            elif parts[0] == "fault" and len(parts) == 4:
                info["faults"].append((finite(parts[1]), parts[2], parts[3]))
            elif parts[0] == "truth_offset" and len(parts) == 2:
                info["truth_offset"] = finite(parts[1])
            elif len(parts) == 2 and parts[0]:
                info[parts[0]] = parts[1]
            elif line.strip():
                problems.append(f"{path}:{number}: not understood, left out: {shorten(line)}")
        except ValueError:
            problems.append(f"{path}:{number}: not a number, left out: {shorten(line)}")
    return info, problems


def finite(text):
    value = float(text)
    if not math.isfinite(value):
        raise ValueError(text)
    return value


def truth_offset(info, record_path):
    """(offset, None) when the record puts the truth on the logs' clock (truth time = log time
    + offset), else (None, why not)."""
    if info is None:
        return None, (f"{record_path}: missing (a run that did not finish, or logs from a "
                      "real flight)")
    if "truth_offset" not in info:
        return None, f"{record_path}: holds no readable truth offset"
    if info.get("truth_offset_from") == "none":
        return None, f"{record_path}: halvane-sim could not tell the truth offset"
    return info["truth_offset"], None


def truth_coverage(log_times, truth_times, offset):
    """The share of the logs' time span that the truth covers once moved by the offset."""
    if len(log_times) < 2 or not truth_times:
        return 0.0
    start, end = log_times[0], log_times[-1]
    if end <= start:
        return 0.0
    first, last = truth_times[0] - offset, truth_times[-1] - offset
    return max(0.0, min(end, last) - max(start, first)) / (end - start)


class Columns:
    """One log read column by column (the long runs' way: a few arrays of floats instead of a
    list per line): its kind, column names, the columns asked for, the lines left out."""

    def __init__(self, kind, names):
        self.kind, self.names = kind, names
        self.columns, self.bad, self.header, self.length = {}, [], False, 0

    def column(self, name):
        return self.columns[name]


def read_columns(path, wanted=None, finite=True):
    """The log at path as Columns of the numeric columns in `wanted` (all when None), or None
    when it is not an attitude, control or truth log. A line is used when it has every column
    and the ones asked for are numbers, finite ones unless `finite` is False (for a reader that
    deals with nan and infinities value by value). OSError is left to the caller."""
    with halvane_paths.open_file(path) as f:
        first = f.readline().decode("utf-8", errors="replace")
        kind = kind_of(path, first) if first else None
        if kind is None:
            return None
        number, header = 1, False
        if kind == ATTITUDE:
            names = ATTITUDE_COLUMNS
            header = first.startswith(ATTITUDE_HEADER_LINE)
        elif kind == CONTROL:
            names = CONTROL_COLUMNS
        else:
            names = first.rstrip("\r\n").split("\t")
            header = True
        table = Columns(kind, names)
        table.header = kind == ATTITUDE and header
        take = [(i, n) for i, n in enumerate(names)
                if (wanted is None or n in wanted) and not (kind == TRUTH and
                                                           n in TRUTH_TEXT_COLUMNS)]
        pick = operator.itemgetter(*[i for i, _ in take]) if len(take) > 1 else \
            (lambda fields: (fields[take[0][0]],) if take else ())
        # Every used line's values one after the other, dealt into columns at the end: one
        # call a line instead of one a value.
        flat = array("d")
        width = len(names)
        lines = iter(f)
        if not header:
            lines = _chain_first(first, lines)
            number = 0
        for raw in lines:
            number += 1
            fields = raw.decode("utf-8", errors="replace").rstrip("\r\n").split("\t")
            if len(fields) != width:
                table.bad.append((number, f"{len(fields)} values instead of {width}"))
                continue
            try:
                values = list(map(float, pick(fields)))
            except ValueError:
                values = None
            # One sum a line finds a nan or an infinity among its values (a sum of huge finite
            # values can overflow too: those lines are then looked at value by value).
            if values is None or (finite and not math.isfinite(sum(values))):
                check = _is_finite if finite else _is_number
                field = next((fields[i] for i, _ in take if not check(fields[i])), None)
                if field is not None:
                    table.bad.append((number, f"{number_problem(field)}: {shorten(field)}"))
                    continue
            flat.extend(values)
        count = len(take)
        table.columns = {n: flat[k::count] for k, (_, n) in enumerate(take)}
        table.length = len(flat) // count if count else 0
        return table


def _chain_first(first, rest):
    yield first.encode()
    yield from rest


def _is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False


def _is_finite(text):
    try:
        return math.isfinite(float(text))
    except ValueError:
        return False


def number_problem(text):
    """Why a field is no value a log can hold: not a number at all, or one that is not finite
    (nan, inf, or beyond a double), which would turn every sum over its column into nan."""
    try:
        float(text)
    except ValueError:
        return "not a number"
    return "not a finite number"
