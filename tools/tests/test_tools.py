#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""halvane-csv and halvane-report on small synthetic runs."""

import csv
import json
import math
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TOOLS = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from synthetic_run import OFFSET, TRUTH_NAMES, roll_at, write_run  # noqa: E402

DEG = 180.0 / math.pi


def tool(name, *args):
    return subprocess.run([os.path.join(TOOLS, name)] + list(args), capture_output=True,
                          text=True)


def read_csv(path):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


class CsvTest(unittest.TestCase):
    def test_one_time_column_one_clock_and_units_in_every_header(self):
        with tempfile.TemporaryDirectory() as folder:
            out = write_run(folder)
            logs = [os.path.join(out, n) for n in
                    ("AHRS_output_3.txt", "Control_output_3.txt", "Truth_output_3.txt")]
            done = tool("halvane-csv", *logs)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("AHRS_output_3.txt:402: skipped, 2 values instead of 33", done.stderr)

            names, attitude = read_csv(os.path.join(out, "AHRS_output_3.csv"))
            self.assertEqual(len(names), 33)
            self.assertEqual(names[:7], ["time_s", "roll_deg", "pitch_deg", "yaw_deg", "p_deg_s",
                                         "q_deg_s", "r_deg_s"])
            self.assertEqual(names[7], "accx_m_s2")
            self.assertEqual(names[10], "gyrx_deg_s")
            self.assertEqual(names[13], "magx_uT")
            self.assertEqual(names[25:27], ["pressure_mbar", "temperature_degC"])
            self.assertEqual(len(attitude), 400)
            self.assertEqual(attitude[0][9], "9.806650")  # kept as written where no unit changes
            self.assertAlmostEqual(float(attitude[0][10]), 0.1 * DEG, places=4)

            names, control = read_csv(os.path.join(out, "Control_output_3.csv"))
            self.assertEqual(names, ["time_s", "rc2_us", "rc3_us", "roll_deg", "pitch_deg",
                                     "rc0_us", "rc5_us", "rc1_us", "rc4_us", "out2_us", "out3_us",
                                     "out0_us"])
            self.assertAlmostEqual(float(control[0][3]), 0.01 * DEG, places=4)

            names, truth = read_csv(os.path.join(out, "Truth_output_3.csv"))
            self.assertEqual(names[:4], ["time_s", "sim_time_s", "roll_deg", "pitch_deg"])
            self.assertEqual(len(names), len(TRUTH_NAMES) + 1)
            self.assertEqual(names[-1], "phase")
            # One clock: the truth's roll at a time_s is the attitude log's roll at that time_s.
            for row in truth[::97]:
                t, sim_t, roll = float(row[0]), float(row[1]), float(row[2])
                self.assertAlmostEqual(sim_t - t, OFFSET, places=4)
                self.assertAlmostEqual(roll, roll_at(t) * DEG, places=3)
            for row in attitude[::53]:
                self.assertAlmostEqual(float(row[1]), roll_at(float(row[0])) * DEG, places=3)

    def test_replaces_an_existing_csv_only_with_force(self):
        with tempfile.TemporaryDirectory() as folder:
            out = write_run(folder)
            log = os.path.join(out, "Control_output_3.txt")
            target = os.path.join(out, "Control_output_3.csv")
            with open(target, "w") as f:
                f.write("someone's notes\n")
            self.assertEqual(tool("halvane-csv", log).returncode, 1)
            with open(target) as f:
                self.assertEqual(f.read(), "someone's notes\n")
            done = tool("halvane-csv", "--force", log)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(len(read_csv(target)[1]), 300)
            self.assertEqual([n for n in os.listdir(out) if n.startswith(".")], [])

    def test_writes_into_another_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            out = write_run(folder)
            elsewhere = os.path.join(folder, "csv")
            os.makedirs(elsewhere)
            done = tool("halvane-csv", "-o", elsewhere, os.path.join(out, "Truth_output_3.txt"))
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(os.listdir(elsewhere), ["Truth_output_3.csv"])


class ReportTest(unittest.TestCase):
    def on_page(self, page, text, present=True):
        # The page holds the plotting library: too long to print on a failure.
        self.assertEqual(text in page, present, text)

    def report(self, folder, *args):
        done = tool("halvane-report", folder, *args)
        self.assertNotIn("Traceback", done.stderr)
        return done

    def test_each_run_gets_a_page_of_its_own_with_the_verdict_on_top(self):
        with tempfile.TemporaryDirectory() as folder:
            write_run(folder, run=3)
            write_run(folder, run=4)
            for run in ("3", "4"):
                done = self.report(folder, "--run", run)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stdout.strip(),
                                 os.path.join(folder, "report", f"run-{run}", "index.html"))
            self.assertEqual(sorted(os.listdir(os.path.join(folder, "report"))),
                             ["run-3", "run-4"])
            with open(os.path.join(folder, "report", "run-3", "index.html")) as f:
                page = f.read()
            self.on_page(page, "Halvane run 3: Synthetic (board 2)")
            # The verdict comes before any plot, each check with its grade.
            self.assertLess(page.index('id="verdict"'), page.index('id="plots"'))
            self.on_page(page, "Verdict: WARN (1 pass, 1 warn, 0 fail)")
            self.assertRegex(page, r'<tr class="warn"><td class="grade">warn</td><td>fault 3.0 s')
            self.on_page(page, "&lt;limits&gt;")  # the summary's text, escaped
            # Self-contained: the library inside, nothing fetched.
            self.on_page(page, "Dygraph")
            self.assertNotRegex(page, r'<(script|link|img)[^>]+(src|href)=')
            # The truth moved onto the logs' clock: the phase that starts at 1.0 s of the
            # truth's clock is marked 2.5 s earlier, the fault likewise.
            marks = re.search(r"var MARKS=(\{.*?\});", page).group(1)
            self.assertIn('[-1.5,', marks)
            self.assertIn('[0.5,"i2c-1@0x77 silent"]', marks)
            self.on_page(page, "SRC.truth={")

    def test_a_run_without_its_record_shows_no_truth_and_says_why(self):
        with tempfile.TemporaryDirectory() as folder:
            write_run(folder, record=False, summary=False)
            done = self.report(folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertIn("warning: " + os.path.join(folder, "output", "Sim_run_3.txt") +
                          ": missing", done.stderr)
            with open(os.path.join(folder, "report", "run-3", "index.html")) as f:
                page = f.read()
            self.on_page(page, "the truth, phases and faults are not shown")
            self.on_page(page, "SRC.truth=", False)
            self.on_page(page, "Verdict from the logs alone")

    def test_without_a_summary_the_logs_alone_give_the_verdict(self):
        def control(d, change):
            path = os.path.join(d, "output", "Control_output_3.txt")
            with open(path) as f:
                rows = [line.split("\t") for line in f.read().splitlines()]
            for i, row in enumerate(rows):
                change(i, row)
            with open(path, "w") as f:
                f.write("".join("\t".join(row) + "\n" for row in rows))

        def failsafe(i, row):
            if 150 <= i < 180:  # motor off, every other channel centred
                row[1:9] = ["1090", "1500", "0.0", "0.0", "1500", "1500", "1500", "1500"]

        def attitude_at(rate):
            def change(d):
                path = os.path.join(d, "output", "AHRS_output_3.txt")
                with open(path) as f:
                    lines = f.read().splitlines()
                out = [lines[0]]
                for n, line in enumerate(lines[1:-1]):
                    fields = line.split("\t")
                    fields[0] = f"{n / rate:.6f}"
                    out.append("\t".join(fields))
                with open(path, "w") as f:
                    f.write("\n".join(out) + "\n")
            return change

        # (case, change to the synthetic run, headline, a check's grade and its words)
        cases = [
            ("as flown", None, "PASS (5 pass, 0 warn, 0 fail)", "pass", "failsafe: never flown"),
            ("the failsafe flown", lambda d: control(d, failsafe),
             "WARN (4 pass, 1 warn, 0 fail)", "warn", "failsafe flown (the RC signal was lost): "
             "1.2"),
            ("an output beyond the servos' range",
             lambda d: control(d, lambda i, row: row.__setitem__(11, "2150") if i == 7 else None),
             "FAIL (4 pass, 0 warn, 1 fail)", "fail", "outputs: output 0 1504 to 2150 µs"),
            ("a slow attitude loop", attitude_at(100.0), "FAIL (4 pass, 0 warn, 1 fail)", "fail",
             "attitude loop: 100.0 Hz"),
        ]
        for name, change, headline, grade, words in cases:
            with self.subTest(case=name), tempfile.TemporaryDirectory() as folder:
                write_run(folder, record=False, summary=False)
                if change:
                    change(folder)
                done = self.report(folder)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(folder, "report", "run-3", "index.html")) as f:
                    page = f.read()
                self.on_page(page, "Verdict from the logs alone (no summary of halvane-sim&#x27;s): "
                             + headline)
                table = re.search(r'<table class="verdict">.*?</table>', page).group(0)
                self.assertRegex(table, f'<tr class="{grade}"><td class="grade">{grade}</td>'
                                 f'<td>{re.escape(words)}')

    def test_yaw_through_180_degrees_is_drawn_unwrapped(self):
        with tempfile.TemporaryDirectory() as folder:
            out = write_run(folder)
            path = os.path.join(out, "AHRS_output_3.txt")
            with open(path) as f:
                lines = f.read().splitlines()
            # Nose left through south: +170° to -170° the short way, twice, and back.
            turn = [170, 179, -179, -170, -179, 179, 170, 179, -179]
            for n, yaw in enumerate(turn, start=1):
                fields = lines[n].split("\t")
                fields[3] = f"{math.radians(yaw):.6f}"
                lines[n] = "\t".join(fields)
            with open(path, "w") as f:
                f.write("\n".join(lines) + "\n")
            done = self.report(folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            with open(os.path.join(folder, "report", "run-3", "index.html")) as f:
                page = f.read()
        yaw = json.loads(re.search(r'COL\["att\.yaw"\]=(\[.*?\]);', page).group(1))
        self.assertEqual([round(v) for v in yaw[:9]],
                         [170, 179, 181, 190, 181, 179, 170, 179, 181])


if __name__ == "__main__":
    unittest.main()
