#!/usr/bin/env python3
"""The files a run leaves and the layout of its logs, for the Python tools and the scripts.

This is the twin of flight/logging/RunFileLayout.h: every name here stands there as well, and
a test (tools/tests/test_shared_facts.py) holds the two to each other, so a file or column is
changed or added in both or the test fails. Shell scripts take the names from here:

    eval "$(python3 tools/halvane_runfiles.py --shell)"

sets COUNTER, OUTPUT_FOLDER, REPORT_FOLDER, REPORT_RUN_PREFIX, REPORT_PAGE, for every file
in RUN_FILES <KEY>_PREFIX and <KEY>_SUFFIX (ATTITUDE_PREFIX=AHRS_output_ and so on), and the
number of values a line of the two program logs holds, ATTITUDE_FIELDS and CONTROL_FIELDS."""

import os
import shlex
import sys

# Below the project directory; the counter is written beside itself, then renamed over.
COUNTER = "counter.txt"
COUNTER_NEW = "counter.txt.new"
# The optional settings file, the ground station's signing key and the signing state.
SETTINGS_FILE = "halvane.conf"
SIGNING_KEY = "mavlink.key"
SIGNING_STATE = "mavlink.timestamp"
# The folder of the logs, and halvane-report's pages of run N: report/run-N/index.html.
OUTPUT_FOLDER = "output"
REPORT_FOLDER = "report"
REPORT_RUN_PREFIX = "run-"
REPORT_PAGE = "index.html"

# The files of run N in the output folder: prefix, N in plain decimal, suffix. The program
# writes the attitude and control logs; halvane-sim the truth log, the summary and the run
# record; then the settings the run started with, halvane-ulog's file of the run's logs, and
# halvane-sim's telemetry log of what the program sent its ground station.
RUN_FILES = {
    "attitude": ("AHRS_output_", ".txt"),
    "control": ("Control_output_", ".txt"),
    "truth": ("Truth_output_", ".txt"),
    "summary": ("Summary_", ".txt"),
    "record": ("Sim_run_", ".txt"),
    "settings": ("Settings_", ".txt"),
    "ulog": ("run-", ".ulg"),
    "tlog": ("Telemetry_", ".tlog"),
}
# halvane-replay's two files beside a log it replayed: the log's name without its suffix, the
# mark and the estimator's name, then the replayed log's suffix (the attitude log's format) or
# the differences' (replayed minus logged), e.g. AHRS_output_3.replay-aided.txt.
REPLAY_MARK = ".replay-"
REPLAY_LOG_SUFFIX = ".txt"
REPLAY_DIFF_SUFFIX = ".diff.txt"

# The attitude log: this header line (32 names, the barometer's two columns share one), then
# 33 tab-separated values a line, each with 6 decimals.
ATTITUDE_HEADER = ("time ROLL PITCH YAW | p q r(calibrated) | ax ay az | gx gy gz | mx my mz | "
                   "ax2 ay2 az2 | gx2 gy2 gz2 | mx2 my2 mz2 | barometer | "
                   "lat long l_acc h_ell h_msa h_acc")
ATTITUDE_DECIMALS = 6
ATTITUDE_COLUMNS = [
    "tsum", "roll", "pitch", "yaw", "p", "q", "r",
    "accx", "accy", "accz", "gyrx", "gyry", "gyrz", "magx", "magy", "magz",
    "accx2", "accy2", "accz2", "gyrx2", "gyry2", "gyrz2", "magx2", "magy2", "magz2",
    "pressure", "temperature", "latitude", "longitude", "l_acc", "h_ell", "h_msl", "h_acc",
]
# The control log has no header: 12 values a line, floats with 4 decimals.
CONTROL_DECIMALS = 4
CONTROL_COLUMNS = ["tsum", "rc2", "rc3", "roll", "pitch", "rc0", "rc5", "rc1", "rc4",
                   "out2", "out3", "out0"]
# halvane-sim's truth log names its columns in its first line; the last holds the phase.
TRUTH_HEADER = ("time\troll\tpitch\tyaw\tp\tq\tr\tfx\tfy\tfz\tlatitude\tlongitude\theight_msl\t"
                "height_agl\tairspeed\tclimb\theading\ton_ground\televator\taileron_left\t"
                "aileron_right\trudder\tthrottle\tout0\tout1\tout2\tout3\tout4\tout5\tout6\t"
                "rc0\trc1\trc2\trc3\trc4\trc5\trc_signal\tphase")


def run_file_name(kind, run):
    """The name of run `run`'s file of a kind in RUN_FILES."""
    prefix, suffix = RUN_FILES[kind]
    return f"{prefix}{run}{suffix}"


def run_file_path(project_dir, kind, run):
    return os.path.join(project_dir, OUTPUT_FOLDER, run_file_name(kind, run))


def replay_log_path(attitude_log, estimator):
    """Where halvane-replay writes its replay of an attitude log with an estimator."""
    suffix = RUN_FILES["attitude"][1]
    stem = attitude_log[:-len(suffix)] if attitude_log.endswith(suffix) else attitude_log
    return f"{stem}{REPLAY_MARK}{estimator}{REPLAY_LOG_SUFFIX}"


def counter_path(project_dir):
    return os.path.join(project_dir, COUNTER)


def report_folder(project_dir, run):
    return os.path.join(project_dir, REPORT_FOLDER, f"{REPORT_RUN_PREFIX}{run}")


def shell_assignments():
    names = {"COUNTER": COUNTER, "OUTPUT_FOLDER": OUTPUT_FOLDER, "REPORT_FOLDER": REPORT_FOLDER,
             "REPORT_RUN_PREFIX": REPORT_RUN_PREFIX, "REPORT_PAGE": REPORT_PAGE,
             "ATTITUDE_FIELDS": str(len(ATTITUDE_COLUMNS)),
             "CONTROL_FIELDS": str(len(CONTROL_COLUMNS))}
    for kind, (prefix, suffix) in RUN_FILES.items():
        names[f"{kind.upper()}_PREFIX"] = prefix
        names[f"{kind.upper()}_SUFFIX"] = suffix
    return "".join(f"{name}={shlex.quote(value)}\n" for name, value in names.items())


if __name__ == "__main__":
    if sys.argv[1:] != ["--shell"]:
        sys.exit("usage: halvane_runfiles.py --shell")
    sys.stdout.write(shell_assignments())
