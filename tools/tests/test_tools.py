#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""halvane-csv and halvane-report on small synthetic logs."""

import csv
import math
import os
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, TOOLS)
import halvane_logs  # noqa: E402

TRUTH_NAMES = ("time roll pitch yaw p q r fx fy fz latitude longitude height_msl height_agl "
               "airspeed climb heading on_ground elevator aileron_left aileron_right rudder "
               "throttle out0 out1 out2 out3 out4 out5 out6 rc0 rc1 rc2 rc3 rc4 rc5 rc_signal "
               "phase").split()


def interpreter():
    return "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


def has_matplotlib():
    return subprocess.run([interpreter(), "-c", "import matplotlib"],
                          capture_output=True).returncode == 0


def write_run(folder, run=3):
    out = os.path.join(folder, "output")
    os.makedirs(out)
    with open(os.path.join(out, f"AHRS_output_{run}.txt"), "w") as f:
        f.write(halvane_logs.ATTITUDE_HEADER + "\n")
        for i in range(300):
            t = i / 130.0
            values = [0.0] * 33
            values[0] = t
            values[1] = 0.1 * math.sin(t)
            values[2] = 0.05 * math.cos(t)
            values[9] = 9.80665
            values[25] = 1000.0 - t
            values[26] = 20.0
            if i % 26 == 0:
                values[27:33] = [52.0 + 1e-5 * i, 4.5, 2.5, 166.0, 120.0, 3.5]
            f.write("\t".join(f"{v:.6f}" for v in values) + "\n")
        f.write("1.0\t2.0\n")  # a line cut short when the run was stopped
    with open(os.path.join(out, f"Control_output_{run}.txt"), "w") as f:
        for i in range(200):
            mode = 1900 if 50 <= i < 120 else 1000
            f.write(f"{i * 0.0095:.4f}\t1090\t1500\t0.0100\t0.0200\t1500\t1500\t1500\t{mode}"
                    f"\t1502\t1500\t1504\n")
    with open(os.path.join(out, f"Truth_output_{run}.txt"), "w") as f:
        f.write("\t".join(TRUTH_NAMES) + "\n")
        for i in range(500):
            t = i * 0.005
            row = [t, 0.1 * math.sin(t), 0.05 * math.cos(t)] + [0.0] * 34 + ["cruise"]
            row[10], row[11], row[12] = 52.0 + 1e-6 * i, 4.5, 120.0
            f.write("\t".join(str(v) for v in row) + "\n")
    with open(os.path.join(out, f"Sim_run_{run}.txt"), "w") as f:
        f.write("scenario\tSynthetic\nboard\t2\ntruth_offset\t0.0000\n"
                "phase\t0.000\tcruise\nfault\t1.000\ti2c-1@0x77\tsilent\n")
    with open(os.path.join(out, f"Summary_{run}.txt"), "w") as f:
        f.write("=== halvane-sim summary ===\n<scenario>\n")
    return out


class CsvTest(unittest.TestCase):
    def test_both_logs_get_full_headers_and_short_lines_are_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            out = write_run(folder)
            logs = [os.path.join(out, n) for n in
                    ("AHRS_output_3.txt", "Control_output_3.txt", "Truth_output_3.txt")]
            done = subprocess.run([os.path.join(TOOLS, "halvane-csv")] + logs,
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("AHRS_output_3.txt:302: skipped, 2 values instead of 33", done.stderr)
            with open(os.path.join(out, "AHRS_output_3.csv")) as f:
                rows = list(csv.reader(f))
            self.assertEqual(len(rows[0]), 33)
            self.assertEqual(rows[0][:4], ["tsum", "roll", "pitch", "yaw"])
            self.assertEqual(rows[0][25:27], ["pressure", "temperature"])
            self.assertEqual(rows[0][-6:], ["latitude", "longitude", "l_acc", "h_ell", "h_msl",
                                            "h_acc"])
            self.assertEqual(len(rows), 301)
            self.assertEqual(rows[1][9], "9.806650")  # values kept as written
            with open(os.path.join(out, "Control_output_3.csv")) as f:
                rows = list(csv.reader(f))
            self.assertEqual(rows[0], ["tsum", "rc2", "rc3", "roll", "pitch", "rc0", "rc5", "rc1",
                                       "rc4", "out2", "out3", "out0"])
            self.assertEqual(len(rows), 201)
            with open(os.path.join(out, "Truth_output_3.csv")) as f:
                self.assertEqual(next(csv.reader(f)), TRUTH_NAMES)

    def test_refuses_what_is_not_a_log(self):
        with tempfile.TemporaryDirectory() as folder:
            other = os.path.join(folder, "notes.txt")
            with open(other, "w") as f:
                f.write("hello\n")
            done = subprocess.run([os.path.join(TOOLS, "halvane-csv"), other,
                                   os.path.join(folder, "missing.txt")],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("notes.txt: not an attitude, control or truth log", done.stderr)
            self.assertIn("missing.txt: No such file or directory", done.stderr)


@unittest.skipUnless(has_matplotlib(), "matplotlib is not installed")
class ReportTest(unittest.TestCase):
    def test_writes_the_pictures_and_a_page_showing_them(self):
        with tempfile.TemporaryDirectory() as folder:
            write_run(folder)
            done = subprocess.run([os.path.join(TOOLS, "halvane-report"), folder],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            report = os.path.join(folder, "report")
            with open(os.path.join(report, "index.html")) as f:
                page = f.read()
            self.assertIn("Halvane run 3: Synthetic (board 2)", page)
            self.assertIn("&lt;scenario&gt;", page)  # the summary, escaped
            for picture in ("attitude.png", "rates.png", "imus.png", "barometer.png",
                            "track.png", "rc.png", "timing.png"):
                self.assertIn(f'src="{picture}"', page)
                with open(os.path.join(report, picture), "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n", picture)

    def test_a_folder_without_logs_is_an_error(self):
        with tempfile.TemporaryDirectory() as folder:
            os.makedirs(os.path.join(folder, "output"))
            done = subprocess.run([os.path.join(TOOLS, "halvane-report"), folder],
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("no attitude log", done.stderr)


if __name__ == "__main__":
    unittest.main()
