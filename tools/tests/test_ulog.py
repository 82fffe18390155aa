#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""halvane-ulog's files read back by @foxglove/ulog, a ULog reader from npm that nobody here
wrote: every topic, field and count against the text logs, the axes on known attitudes, the
parameters, and the rules for what is written where."""

import glob
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TOOLS = os.path.dirname(HERE)
ROOT = os.path.dirname(TOOLS)
READER = os.path.join(HERE, "ulog", "read_ulog.mjs")
sys.path.insert(0, HERE)
sys.path.insert(0, TOOLS)
from synthetic_run import ATTITUDE_HEADER, OFFSET, TRUTH_NAMES, write_run  # noqa: E402
import halvane_settings  # noqa: E402

ULOG = os.path.join(TOOLS, "halvane-ulog")
G = 9.80665
MODE_SWITCH_STABILISED = 1499


def ulog_tool(*args):
    return subprocess.run([ULOG] + list(args), capture_output=True, text=True)


def read_back(path):
    if not os.path.isdir(os.path.join(HERE, "ulog", "node_modules", "@foxglove", "ulog")):
        raise AssertionError("@foxglove/ulog is not installed: run "
                             "scripts/ensure-node-packages.sh")
    done = subprocess.run(["node", READER, path], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(f"@foxglove/ulog could not read {path}: {done.stderr}")
    return json.loads(done.stdout)


def text_rows(path, header_lines):
    """A log's lines as lists of fields, the way a person would read them: tab-separated, every
    line with as many fields as the first full one."""
    with open(path) as f:
        lines = [line.rstrip("\n").split("\t") for line in f][header_lines:]
    width = max(len(line) for line in lines)
    return [line for line in lines if len(line) == width]


def number(v):
    return float("nan") if v == "NaN" else v


def rotate(q, v):
    """v turned by the unit quaternion q (w, x, y, z): q v q*."""
    w, x, y, z = q
    vx, vy, vz = v
    # t = 2 q_vec x v; v' = v + w t + q_vec x t
    tx, ty, tz = 2 * (y * vz - z * vy), 2 * (z * vx - x * vz), 2 * (x * vy - y * vx)
    return (vx + w * tx + (y * tz - z * ty), vy + w * ty + (z * tx - x * tz),
            vz + w * tz + (x * ty - y * tx))


def write_attitude_log(path, rows):
    """An attitude log of the given {column index: value} rows, at 100 Hz."""
    with open(path, "w") as f:
        f.write(ATTITUDE_HEADER + "\n")
        for i, values in enumerate(rows):
            line = [0.0] * 33
            line[0] = 0.01 * (i + 1)
            for k, v in values.items():
                line[k] = v
            f.write("\t".join(f"{v:.6f}" for v in line) + "\n")


class ExportTest(unittest.TestCase):
    def test_every_topic_field_and_count_against_the_text_logs(self):
        with tempfile.TemporaryDirectory() as folder:
            out = write_run(folder)
            done = ulog_tool(folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(done.stdout.strip(), os.path.join(out, "run-3.ulg"))
            self.assertIn("AHRS_output_3.txt: 1 lines left out", done.stderr)
            got = read_back(os.path.join(out, "run-3.ulg"))
            attitude = [[float(v) for v in r] for r in
                        text_rows(os.path.join(out, "AHRS_output_3.txt"), 1)]
            control = [[float(v) for v in r] for r in
                       text_rows(os.path.join(out, "Control_output_3.txt"), 0)]
            truth = [[float(v) for v in r[:-1]] for r in
                     text_rows(os.path.join(out, "Truth_output_3.txt"), 1)
                     if float(r[0]) - OFFSET >= 0]
            fixes = [r for r in attitude if r[27] != 0.0 or r[28] != 0.0]
            modes = [r for i, r in enumerate(control)
                     if i == 0 or (r[8] > MODE_SWITCH_STABILISED) !=
                     (control[i - 1][8] > MODE_SWITCH_STABILISED)]
            topics = got["topics"]
            expected = {
                "vehicle_attitude": (attitude, 0, ["q"]),
                "sensor_combined": (attitude, 0, ["gyro_rad", "accelerometer_m_s2"]),
                "vehicle_magnetometer": (attitude, 0, ["magnetometer_ga"]),
                "vehicle_air_data": (attitude, 0, ["baro_alt_meter", "baro_pressure_pa",
                                                   "ambient_temperature"]),
                "vehicle_gps_position": (fixes, 0, ["lat", "lon", "alt", "alt_ellipsoid",
                                                    "eph", "epv", "fix_type"]),
                "vehicle_global_position": (fixes, 0, ["lat", "lon", "alt"]),
                "vehicle_local_position": (fixes, 0, ["x", "y", "z", "ref_lat", "ref_lon",
                                                      "ref_alt"]),
                "vehicle_status": (modes, 0, ["nav_state"]),
                "input_rc": (control, 0, ["values"]),
                "actuator_outputs": (control, 0, ["noutputs", "output"]),
                "vehicle_attitude_groundtruth": (truth, OFFSET, ["q"]),
                "vehicle_global_position_groundtruth": (truth, OFFSET, ["lat", "lon", "alt"]),
            }
            self.assertEqual(sorted(topics), sorted(expected))
            for name, (rows, offset, fields) in expected.items():
                with self.subTest(topic=name):
                    messages = topics[name]["messages"]
                    self.assertEqual(topics[name]["fields"][0], "timestamp")
                    for field in fields:
                        self.assertIn(field, topics[name]["fields"])
                    self.assertEqual(len(messages), len(rows))
                    self.assertEqual([m["timestamp"] for m in messages],
                                     [round((r[0] - offset) * 1e6) for r in rows])

            for m, r in zip(topics["sensor_combined"]["messages"], attitude):
                self.assertAlmostEqual(m["gyro_rad"][0], -r[10], places=6)
                self.assertAlmostEqual(m["accelerometer_m_s2"][2], -r[9], places=5)
            air = topics["vehicle_air_data"]["messages"]
            for m, r in zip(air, attitude):
                self.assertAlmostEqual(m["baro_pressure_pa"], r[25] * 100.0, delta=0.01)
                self.assertEqual(m["ambient_temperature"], r[26])
            # The standard atmosphere's table: 1000 hPa stands at 111 m; the pressure falls
            # 3 hPa over the run, some 25 m higher.
            self.assertAlmostEqual(air[0]["baro_alt_meter"], 111.0, delta=0.5)
            self.assertAlmostEqual(air[-1]["baro_alt_meter"] - air[0]["baro_alt_meter"], 25.6,
                                   delta=1.0)
            for m, r in zip(topics["vehicle_gps_position"]["messages"], fixes):
                self.assertEqual((m["lat"], m["lon"], m["alt"], m["alt_ellipsoid"]),
                                 (round(r[27] * 1e7), round(r[28] * 1e7), round(r[31] * 1000),
                                  round(r[30] * 1000)))
                self.assertEqual((m["eph"], m["epv"], m["fix_type"]), (r[29], r[32], 3))
            local = topics["vehicle_local_position"]["messages"]
            self.assertEqual((local[0]["x"], local[0]["y"], local[0]["z"]), (0, 0, 0))
            self.assertEqual((local[0]["ref_lat"], local[0]["ref_lon"]), (fixes[0][27],
                                                                          fixes[0][28]))
            # Latitude grows by 2.6e-4 degrees a fix: north, about 28.9 m each.
            north = [m["x"] for m in local]
            self.assertAlmostEqual(north[-1], (fixes[-1][27] - fixes[0][27]) * 111195.0,
                                   delta=0.5)
            self.assertEqual([m["nav_state"] for m in topics["vehicle_status"]["messages"]],
                             [0, 15, 0])
            for m, r in zip(topics["input_rc"]["messages"], control):
                # The control log's order: time, rc2, rc3, roll, pitch, rc0, rc5, rc1, rc4.
                self.assertEqual(m["values"][:6], [r[5], r[7], r[1], r[2], r[8], r[6]])
            for m, r in zip(topics["actuator_outputs"]["messages"], control):
                output = [number(v) for v in m["output"]]
                self.assertEqual([output[0], output[2], output[3]], [r[11], r[9], r[10]])
                self.assertTrue(all(math.isnan(output[n]) for n in (1, 4, 5, 6, 7)))
            for m, r in zip(topics["vehicle_global_position_groundtruth"]["messages"], truth):
                self.assertEqual((m["lat"], m["lon"]), (r[10], r[11]))
                self.assertAlmostEqual(m["alt"], r[12], places=4)

            self.assertEqual(got["information"]["sys_name"], "Halvane")
            self.assertEqual(got["information"]["ver_hw"], "Orvik board 2")
            with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
                version = re.search(r"project\(Halvane VERSION ([0-9.]+)", f.read()).group(1)
            self.assertEqual(got["information"]["ver_sw"], version)
            # The record's phases and fault, on the logs' clock: the ground phase was in force
            # when the logs' clock started, the cruise began 1.5 s before it.
            self.assertEqual([(log["timestamp"], log["text"]) for log in got["logs"]],
                             [(0, "phase cruise"), (500000, "fault i2c-1@0x77 silent")])
            expected = {p: v for _, p, _, v in halvane_settings.SETTINGS + halvane_settings.GAINS}
            self.assertEqual(sorted(got["parameters"]), sorted(expected))
            for name, value in expected.items():  # as 32-bit floats carry them
                self.assertAlmostEqual(got["parameters"][name], value, delta=abs(value) * 1e-6)

    def test_known_attitudes_come_out_forward_right_down_and_north_east_down(self):
        s30, c30 = math.sin(math.radians(30)), math.cos(math.radians(30))
        # Program angles in degrees (roll right wing down, pitch nose up, yaw nose left of
        # north) and where the nose and the right wing then point, north-east-down.
        cases = [
            ("level, nose north", 0, 0, 0, (1, 0, 0), (0, 1, 0)),
            ("nose west", 0, 0, 90, (0, -1, 0), (1, 0, 0)),
            ("nose east", 0, 0, -90, (0, 1, 0), (-1, 0, 0)),
            ("nose up 30", 0, 30, 0, (c30, 0, -s30), (0, 1, 0)),
            ("right wing down 30", 30, 0, 0, (1, 0, 0), (0, c30, s30)),
            ("nose east, up 30, right wing down 30", 30, 30, -90, (0, c30, -s30),
             (-c30, s30 * s30, c30 * s30)),
        ]
        with tempfile.TemporaryDirectory() as folder:
            out = os.path.join(folder, "output")
            os.makedirs(out)
            rows = [{1: math.radians(r), 2: math.radians(p), 3: math.radians(y),
                     # Rates about aft, right and up; the specific force at rest; a field.
                     10: 0.1, 11: 0.2, 12: 0.3, 7: 1.0, 8: 2.0, 9: G, 13: 10.0, 14: 20.0,
                     15: 30.0, 25: 1013.25}
                    for _, r, p, y, _, _ in cases]
            write_attitude_log(os.path.join(out, "AHRS_output_1.txt"), rows)
            with open(os.path.join(out, "Truth_output_1.txt"), "w") as f:
                f.write("\t".join(TRUTH_NAMES) + "\n")
                for i, (_, r, p, y, _, _) in enumerate(cases):
                    line = [0.01 * (i + 1), math.radians(r), math.radians(p),
                            math.radians(y)] + [0.0] * 34
                    f.write("\t".join(f"{v:.6f}" for v in line) + "\tcruise\n")
            with open(os.path.join(out, "Sim_run_1.txt"), "w") as f:
                f.write("truth_offset\t0.0000\ntruth_offset_from\trates\n")
            done = ulog_tool(folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            got = read_back(os.path.join(out, "run-1.ulg"))["topics"]
        for topic in ("vehicle_attitude", "vehicle_attitude_groundtruth"):
            for (name, _, _, _, nose, wing), m in zip(cases, got[topic]["messages"]):
                with self.subTest(topic=topic, attitude=name):
                    for body, earth in (((1, 0, 0), nose), ((0, 1, 0), wing)):
                        turned = rotate(m["q"], body)
                        for a, b in zip(turned, earth):
                            self.assertAlmostEqual(a, b, places=5)
        for m in got["sensor_combined"]["messages"]:
            # Rates: about aft +0.1 rolls right wing up, about up +0.3 swings the nose left.
            for a, b in zip(m["gyro_rad"], (-0.1, 0.2, -0.3)):
                self.assertAlmostEqual(a, b, places=6)
            # At rest the accelerometer feels the floor push up: -g on the down axis.
            for a, b in zip(m["accelerometer_m_s2"], (-1.0, 2.0, -G)):
                self.assertAlmostEqual(a, b, places=5)
        for m in got["vehicle_magnetometer"]["messages"]:
            for a, b in zip(m["magnetometer_ga"], (-0.1, 0.2, -0.3)):
                self.assertAlmostEqual(a, b, places=6)

    def test_parameters_from_the_settings_record_and_the_defaults_as_documented(self):
        with tempfile.TemporaryDirectory() as folder:
            out = write_run(folder)
            with open(os.path.join(out, "Settings_3.txt"), "w") as f:
                f.write("# settings in force\nestimator = aided\noutput_2_max_us = 2000\n"
                        "pitch_gain_p = 150\ntelemetry_rc_hz = 2.5\nestimator = described\n")
            done = ulog_tool(folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            params = read_back(os.path.join(out, "run-3.ulg"))["parameters"]
        self.assertEqual((params["ESTIMATOR"], params["OUT2_MAX_US"], params["PITCH_GAIN_P"],
                          params["TLM_RC_HZ"], params["OUT2_MIN_US"], params["ROLL_GAIN_D"]),
                         (1, 2000, 150, 2.5, 900, -35))
        # The defaults are the ones the settings table users read gives (a test holds that
        # table against the program's own).
        documented = {}
        for page in [os.path.join(ROOT, "README.md")] + glob.glob(os.path.join(ROOT, "docs",
                                                                               "*.md")):
            with open(page) as f:
                for key, default in re.findall(
                        r"^\| `([a-z0-9N_]+)` \| (?:`[A-Z0-9_]+`|—) \| `([^`]*)` \|", f.read(),
                        re.M):
                    for n in range(8) if "_N_" in key else [None]:
                        documented[key.replace("_N_", f"_{n}_") if n is not None else key] = \
                            default
        self.assertIn("estimator", documented)
        # Every documented key but the words-only ones is a parameter, with its default.
        every = halvane_settings.SETTINGS + halvane_settings.GAINS
        self.assertEqual(sorted(k for k in documented if k not in halvane_settings.WORDS_ONLY),
                         sorted(key for key, _, _, _ in every))
        for key, _, _, default in every:
            with self.subTest(key=key):
                shown = documented[key]
                words = halvane_settings.WORDS.get(key, {})
                self.assertEqual(words[shown] if words else float(shown), default)


class FilesTest(unittest.TestCase):
    def test_what_is_written_where_and_the_statuses(self):
        def ulg(d):
            return os.path.join(d, "output", "run-3.ulg")

        def planted(d, text="my notes\n"):
            with open(ulg(d), "w") as f:
                f.write(text)

        def linked(d):
            with open(os.path.join(d, "victim"), "w") as f:
                f.write("victim\n")
            os.symlink(os.path.join(d, "victim"), ulg(d))

        def only_header(d):
            for name in os.listdir(os.path.join(d, "output")):
                os.remove(os.path.join(d, "output", name))
            with open(os.path.join(d, "output", "AHRS_output_3.txt"), "w") as f:
                f.write(ATTITUDE_HEADER + "\nnot\ta\tline\n")

        def no_record(d):
            os.remove(os.path.join(d, "output", "Sim_run_3.txt"))

        def logs(*names):
            return lambda d: [os.path.join(d, "output", n) for n in names]

        # (case, set-up, arguments, status, on standard error, what run-3.ulg holds after:
        # None none, "ulog" a new ULog, or the text left in place)
        cases = [
            ("a run folder", None, lambda d: [d], 0, "", "ulog"),
            ("its output folder", None, lambda d: [os.path.join(d, "output")], 0, "", "ulog"),
            ("logs named", None, logs("AHRS_output_3.txt", "Control_output_3.txt"), 0, "",
             "ulog"),
            ("an existing file kept", planted, lambda d: [d], 1,
             "run-3.ulg: exists; not written over (--force replaces it)", "my notes\n"),
            ("an existing file replaced", planted, lambda d: [d, "--force"], 0, "", "ulog"),
            ("a link there, not followed", linked, lambda d: [d, "--force"], 1,
             "run-3.ulg: not a regular file (a link or something else); not replaced", "link"),
            ("no such run", None, lambda d: [d, "--run", "4"], 1, "no log of run 4", None),
            ("no log in the folder", lambda d: shutil.rmtree(os.path.join(d, "output")),
             lambda d: [d], 1, "no attitude log (AHRS_output_N.txt)", None),
            ("no usable line", only_header, lambda d: [d], 1,
             "no log with a usable line: nothing to export", None),
            ("a file that is not a log", None, logs("Summary_3.txt"), 1,
             "Summary_3.txt: not an attitude, control or truth log", None),
            ("a truth log without its record", no_record, logs("Truth_output_3.txt"), 1,
             "the truth is left out, since nothing puts it on the logs' clock", None),
            ("--run without a folder", None, lambda d: logs("AHRS_output_3.txt")(d) +
             ["--run", "3"], 2, "--run goes with a RUN_DIR", None),
            ("no argument", None, lambda d: [], 2, "usage:", None),
        ]
        for name, setup, args, status, message, after in cases:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as d:
                write_run(d)
                if setup:
                    setup(d)
                done = ulog_tool(*args(d))
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
                if status == 1:  # one line says why, beside any warnings
                    why = [line for line in done.stderr.splitlines()
                           if not line.startswith("halvane-ulog: warning:")]
                    self.assertEqual(len(why), 1, done.stderr)
                if os.path.isdir(os.path.join(d, "output")):
                    left = [n for n in os.listdir(os.path.join(d, "output"))
                            if n.startswith(".")]
                    self.assertEqual(left, [], "a temporary file was left")
                if after is None:
                    self.assertFalse(os.path.lexists(ulg(d)))
                elif after == "ulog":
                    self.assertEqual(done.stdout.strip(), ulg(d))
                    with open(ulg(d), "rb") as f:
                        self.assertEqual(f.read(8), b"ULog\x01\x12\x35\x01")
                elif after == "link":
                    self.assertTrue(os.path.islink(ulg(d)))
                    with open(os.path.join(d, "victim")) as f:
                        self.assertEqual(f.read(), "victim\n")
                else:
                    with open(ulg(d)) as f:
                        self.assertEqual(f.read(), after)

    def test_a_corrupt_line_costs_its_values_not_the_file(self):
        with tempfile.TemporaryDirectory() as folder:
            out = write_run(folder)
            path = os.path.join(out, "AHRS_output_3.txt")
            with open(path) as f:
                lines = f.read().splitlines()
            # Numbers no field holds, and times that are none of the run's.
            for n, changes in ((5, {7: "1e300", 27: "400.0", 28: "1e20"}), (6, {0: "nan"}),
                               (7, {0: "inf", 9: "-inf"}), (8, {0: "-3.0"})):
                fields = lines[n].split("\t")
                for k, v in changes.items():
                    fields[k] = v
                lines[n] = "\t".join(fields)
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            done = ulog_tool(folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("attitude log: 3 lines with a time that is not one of the run's",
                          done.stderr)
            got = read_back(os.path.join(out, "run-3.ulg"))["topics"]
        self.assertEqual(len(got["vehicle_attitude"]["messages"]), 397)
        corrupt = got["sensor_combined"]["messages"][4]
        self.assertEqual(corrupt["accelerometer_m_s2"][0], "-Infinity")  # -1e300, turned
        self.assertEqual(got["vehicle_gps_position"]["messages"][1]["lat"], 2**31 - 1)

    def test_logs_named_give_only_their_topics(self):
        with tempfile.TemporaryDirectory() as folder:
            out = write_run(folder)
            done = ulog_tool(os.path.join(out, "Control_output_3.txt"))
            self.assertEqual(done.returncode, 0, done.stderr)
            got = read_back(os.path.join(out, "run-3.ulg"))
        counts = {name: len(t["messages"]) for name, t in got["topics"].items()
                  if t["messages"]}
        self.assertEqual(counts, {"input_rc": 300, "actuator_outputs": 300,
                                  "vehicle_status": 3})


class SettingsRecord(unittest.TestCase):
    """The settings record read as the program reads its settings: a value it would refuse is
    no value here either, and gives the default with a problem."""

    def test_values_the_program_refuses_give_the_default(self):
        # (line, parameter, value taken, problems)
        cases = [
            ("output_2_max_us = 1900", "OUT2_MAX_US", 1900, 0),
            ("output_2_max_us = +1900\r", "OUT2_MAX_US", 1900, 0),
            ("output_2_max_us = 1e3", "OUT2_MAX_US", 2100, 1),
            ("output_2_max_us = 0x76c", "OUT2_MAX_US", 2100, 1),
            ("output_2_max_us = inf", "OUT2_MAX_US", 2100, 1),
            ("output_2_max_us = 1900\0junk", "OUT2_MAX_US", 2100, 1),
            ("battery_low_volts = nan", "BAT_LOW_V", 10.5, 1),
            ("battery_low_volts = 1e999", "BAT_LOW_V", 10.5, 1),
            ("battery_low_volts = 11.1\x1b", "BAT_LOW_V", 10.5, 1),
            ("battery_low_volts = 11.1", "BAT_LOW_V", 11.1, 0),
            ("estimator = aided", "ESTIMATOR", 1, 0),
        ]
        for line, parameter, expected, problems in cases:
            with self.subTest(line=line), tempfile.TemporaryDirectory() as folder:
                path = os.path.join(folder, "Settings_1.txt")
                with open(path, "w", newline="") as f:
                    f.write(line + "\n")
                taken, found = halvane_settings.in_force(path)
                self.assertEqual(dict((p, v) for p, _, v in taken)[parameter], expected)
                self.assertEqual(len(found), problems, found)


if __name__ == "__main__":
    unittest.main()
