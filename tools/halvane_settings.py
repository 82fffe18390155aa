"""The settings and gains a flight ran with, as the ground station's parameter list names them,
for the tools that hand a flight to other software (halvane-ulog).

The program's own table (flight/settings/Settings.cpp), the gains included, is where these
come from; the keys and defaults here are held against the table users read by
tools/tests/test_ulog.py."""

import math
import os
import re

from halvane_runfiles import run_file_name

INT, FLOAT = "int32_t", "float"

# (settings key, parameter id, type, default). The words of "telemetry" (off, udp:HOST:PORT)
# have no number and no parameter; a choice among words has the number of its word (WORDS).
SETTINGS = [
    ("telemetry_attitude_hz", "TLM_ATT_HZ", FLOAT, 25.0),
    ("telemetry_imu_hz", "TLM_IMU_HZ", FLOAT, 5.0),
    ("telemetry_pressure_hz", "TLM_PRESS_HZ", FLOAT, 5.0),
    ("telemetry_position_hz", "TLM_POS_HZ", FLOAT, 5.0),
    ("telemetry_rc_hz", "TLM_RC_HZ", FLOAT, 5.0),
    ("telemetry_status_hz", "TLM_STATUS_HZ", FLOAT, 1.0),
]
for _n in range(8):
    SETTINGS.append((f"output_{_n}_min_us", f"OUT{_n}_MIN_US", INT, 900))
    SETTINGS.append((f"output_{_n}_max_us", f"OUT{_n}_MAX_US", INT, 2100))
SETTINGS += [
    ("log_free_space_floor_mb", "LOG_FLOOR_MB", INT, 300),
    ("attitude_realtime_priority", "ATT_RT_PRIO", INT, 0),
    ("estimator", "ESTIMATOR", INT, 0),
    ("receiver_link", "RCV_LINK", INT, 0),
    ("receiver_latency_s", "RCV_LATENCY_S", FLOAT, 0.1),
    ("battery_adc_channel", "BAT_ADC_CHAN", INT, -1),
    ("battery_volts_per_unit", "BAT_V_PER_UNIT", FLOAT, 0.001),
    ("battery_low_volts", "BAT_LOW_V", FLOAT, 10.5),
]
for _n in (0, 2, 3):
    SETTINGS.append((f"output_{_n}_reversed", f"OUT{_n}_REVERSED", INT, 0))
SETTINGS += [
    ("level_roll_deg", "LEVEL_ROLL_DEG", FLOAT, 0.0),
    ("level_pitch_deg", "LEVEL_PITCH_DEG", FLOAT, 0.0),
    ("mavlink_system_id", "MAV_SYS_ID", INT, 1),
    ("arming_throttle_max_us", "ARM_THR_MAX_US", INT, 1150),
]
WORDS = {"estimator": {"described": 0, "aided": 1},
         "receiver_link": {"described": 0, "burst": 1}}
# The keys without a number, which no parameter carries.
WORDS_ONLY = ("telemetry",)

# The control law's gains, settings too: the described ones unless a settings record names them.
GAINS = [
    ("pitch_gain_p", "PITCH_GAIN_P", FLOAT, 200.0),
    ("pitch_gain_d", "PITCH_GAIN_D", FLOAT, 30.0),
    ("roll_gain_p", "ROLL_GAIN_P", FLOAT, 100.0),
    ("roll_gain_d", "ROLL_GAIN_D", FLOAT, -35.0),
]

SETTINGS_RECORD = run_file_name("settings", "{}")


def read_record(path):
    """The settings a run's record holds, as ({key: text}, problems). The record lists one
    `key = value` (or key, tab, value) a line; `#` starts a comment. A key given again later
    (a change made in flight) leaves the first value: the parameters say what the flight
    started with."""
    values, problems = {}, []
    with open(path, "rb") as f:
        lines = f.read().decode("utf-8", errors="replace").splitlines()
    for number, line in enumerate(lines, start=1):
        if UNPRINTABLE.search(line.removesuffix("\r")):
            problems.append(f"{path}:{number}: a NUL byte or control character, left out")
            continue
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        if "=" in text:
            key, value = (part.strip() for part in text.split("=", 1))
        elif "\t" in text:
            key, value = (part.strip() for part in text.split("\t", 1))
        else:
            problems.append(f"{path}:{number}: not a setting, left out")
            continue
        values.setdefault(key, value)
    return values, problems


# What no settings line holds: a NUL, or a control character other than a tab (a final
# carriage return is taken off before the look).
UNPRINTABLE = re.compile(r"[\x00-\x08\x0a-\x1f\x7f]")
# A whole number as the program reads one: a sign and decimal digits, nothing else.
WHOLE_NUMBER = re.compile(r"[+-]?[0-9]+")


def value_of(key, kind, text):
    """The number a setting's text stands for, as the program reads it, or None: words by
    their number, whole numbers in decimal only, reals finite."""
    if key in WORDS:
        return WORDS[key].get(text)
    if kind == INT:
        return int(text) if WHOLE_NUMBER.fullmatch(text) else None
    try:
        value = float(text)
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def in_force(record_path):
    """[(parameter id, type, value)] of every setting and gain, and the problems met: from the
    record at record_path where there is one, else the defaults."""
    values, problems = {}, []
    if record_path is not None and os.path.isfile(record_path):
        values, problems = read_record(record_path)
    out = []
    for key, param, kind, default in SETTINGS + GAINS:
        value = default
        if key in values:
            text = values[key]
            value = value_of(key, kind, text)
            if value is None:
                problems.append(f"{record_path}: {key} = {text!r} is not a value; its default "
                                "is given")
                value = default
        out.append((param, kind, value))
    return out, problems
