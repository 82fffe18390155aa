#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""halvane-sim's files when the disk fails them and when the run is stopped from outside: a
full disk costs whole lines, said once when they begin to be lost and once when writing works
again, fails the verdict and, unless the scenario meant it, the run (status 1); no empty
summary or run record is left; a summary already there is refused; a kill leaves whole lines
in every log; SIGHUP stops a run in order like SIGINT and SIGTERM, also after a log was
swapped under it. halvane-sim is the one named by HALVANE_SIM. A real full disk is a small
tmpfs, which needs root: those cases skip without it."""

import os
import re
import sys
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

SIM = os.environ.get("HALVANE_SIM", "")
HERE = os.path.dirname(os.path.realpath(__file__))
TOOLS = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from synthetic_run import write_run  # noqa: E402

BENCH = """name Bench
start ground height=120 heading=0
rc 0 ch0=1500 ch1=1500 ch2=1090 ch3=1500 ch4=1000 ch5=1500
phase 0 bench
"""

ATTITUDE_COLUMNS = 33
CONTROL_COLUMNS = 12
TRUTH_COLUMNS = 38


def log_path(run, prefix, number=1, suffix=".txt"):
    return os.path.join(run, "output", f"{prefix}{number}{suffix}")


def read(path):
    with open(path, "rb") as f:
        return f.read().decode()


def wait_for(predicate, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def lines_in(path):
    try:
        return read(path).count("\n")
    except OSError:
        return 0


class SimFiles(unittest.TestCase):
    def setUp(self):
        if not SIM:
            self.skipTest("HALVANE_SIM is not set")
        self.folder = tempfile.mkdtemp(prefix="halvane-sim-files-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.run_dir = os.path.join(self.folder, "run")

    def scenario(self, extra=""):
        path = os.path.join(self.folder, "bench.scn")
        with open(path, "w") as f:
            f.write(BENCH + extra)
        return path

    def start(self, duration, extra=""):
        return subprocess.Popen(
            [SIM, "--progress", "0", "--scenario", self.scenario(extra), "--run-dir",
             self.run_dir, "--duration", str(duration)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)

    def flying(self):
        """Waits until the attitude log has lines of flight."""
        self.assertTrue(wait_for(lambda: lines_in(log_path(self.run_dir, "AHRS_output_")) > 20))

    def assert_whole_lines(self, path, columns, header=True):
        text = read(path)
        self.assertTrue(text.endswith("\n"), f"{path}: a partial last line")
        rows = text.splitlines()[1 if header else 0:]
        self.assertGreater(len(rows), 0, path)
        for number, row in enumerate(rows):
            fields = row.split("\t") if "\t" in row else row.split()
            self.assertEqual(len(fields), columns, f"{path} line {number}: {row[:80]}")

    def assert_gap_said(self, console, path):
        """Once said when lost and once when written again; the times are the log's own."""
        lost = re.findall(re.escape(f"Cannot write {path}: No space left on device; lines from ")
                          + r"([0-9.]+) s on are lost\n", console)
        again = re.findall(re.escape(f"Writing {path} again from ") + r"([0-9.]+) s\n", console)
        self.assertEqual(len(lost), 1, console)
        self.assertEqual(len(again), 1, console)
        self.assertLess(float(lost[0]), float(again[0]))
        return float(lost[0]), float(again[0])

    def test_a_full_disk_the_scenario_plans_is_said_and_fails_the_verdict_only(self):
        output = os.path.join(os.path.realpath(self.run_dir), "output") + "/"
        done = self.start(7, f"fault 3 {output} refuse-writes errno=28\nfault 4.5 {output} none\n")
        out, err = done.communicate(timeout=120)
        self.assertEqual(done.returncode, 0, err)
        attitude = log_path(self.run_dir, "AHRS_output_")
        control = log_path(self.run_dir, "Control_output_")
        for path in (attitude, control):
            self.assert_gap_said(out, os.path.realpath(path))
        self.assert_whole_lines(attitude, ATTITUDE_COLUMNS)
        self.assert_whole_lines(control, CONTROL_COLUMNS, header=False)
        summary = read(log_path(self.run_dir, "Summary_"))
        self.assertIn("verdict: FAIL", summary)
        self.assertRegex(summary, r"fail +log: \S+AHRS_output_1\.txt stopped at [0-9.]+ s "
                                  r"\(No space left on device\), written again from [0-9.]+ s")
        self.assertIn("\nlost_lines\t", read(log_path(self.run_dir, "Sim_run_")))

    def test_a_summary_already_there_is_refused_with_its_line(self):
        # Planted once the run has its number: a file of a run before the start makes the
        # program pass over that number.
        os.makedirs(os.path.join(self.run_dir, "output"))
        planted = log_path(self.run_dir, "Summary_")
        done = self.start(2)
        self.assertTrue(wait_for(lambda: os.path.exists(log_path(self.run_dir, "AHRS_output_"))))
        with open(planted, "w") as f:
            f.write("not this run's\n")
        out, err = done.communicate(timeout=120)
        self.assertEqual(done.returncode, 1, err)
        self.assertIn(f"halvane-sim: {planted}: File exists; not written", out + err)
        self.assertEqual(read(planted), "not this run's\n")
        self.assertTrue(os.path.exists(log_path(self.run_dir, "Sim_run_")))

    def test_signals_in_flight(self):
        # (signal, status, what stops it in order, a swap of the attitude log before it)
        cases = [
            (signal.SIGKILL, -signal.SIGKILL, None, False),
            (signal.SIGHUP, 129, "SIGHUP", False),
            (signal.SIGTERM, 143, "SIGTERM", True),
        ]
        for number, (sig, status, name, swap) in enumerate(cases):
            with self.subTest(signal=sig.name, swapped=swap):
                self.run_dir = os.path.join(self.folder, f"run-{number}")
                done = self.start(60)
                self.flying()
                attitude = log_path(self.run_dir, "AHRS_output_")
                if swap:
                    with open(attitude + ".other", "w") as f:
                        f.write("someone else's\n")
                    os.rename(attitude + ".other", attitude)
                time.sleep(0.7)
                done.send_signal(sig)
                out, err = done.communicate(timeout=60)
                self.assertEqual(done.returncode, status, err)
                self.assert_whole_lines(log_path(self.run_dir, "Truth_output_"), TRUTH_COLUMNS)
                self.assert_whole_lines(log_path(self.run_dir, "Control_output_"),
                                        CONTROL_COLUMNS, header=False)
                if not swap:
                    self.assert_whole_lines(attitude, ATTITUDE_COLUMNS)
                if name is None:
                    continue
                record = read(log_path(self.run_dir, "Sim_run_"))
                self.assertIn(f"\nstopped_by\t{name}\n", record)
                self.assertIn(f"run: stopped by {name} after ",
                              read(log_path(self.run_dir, "Summary_")))


class RealFullDisk(unittest.TestCase):
    """A tmpfs of a few MiB under the run folder, filled by a file beside the logs: in flight,
    and under halvane-report."""

    def setUp(self):
        if not SIM:
            self.skipTest("HALVANE_SIM is not set")
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        self.folder = tempfile.mkdtemp(prefix="halvane-sim-disk-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.disk = os.path.join(self.folder, "disk")
        os.makedirs(self.disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", self.disk],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"no tmpfs here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk], capture_output=True)
        self.run_dir = os.path.join(self.disk, "run")
        self.filler = os.path.join(self.disk, "filler")
        self.scenario = os.path.join(self.folder, "bench.scn")
        with open(self.scenario, "w") as f:
            f.write(BENCH)

    def fill(self):
        with open(self.filler, "wb") as f:
            try:
                while True:
                    f.write(b"\0" * 65536)
                    f.flush()
            except OSError:
                pass

    def fly(self, free_after):
        """Fills the disk in flight; frees it again after free_after seconds (None: never)."""
        done = subprocess.Popen(
            [SIM, "--progress", "0", "--scenario", self.scenario, "--run-dir", self.run_dir,
             "--duration", "6"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.assertTrue(wait_for(lambda: lines_in(log_path(self.run_dir, "AHRS_output_")) > 100))
        try:
            self.fill()
        except OSError:
            pass
        if free_after is not None:
            time.sleep(free_after)
            os.remove(self.filler)
        out, err = done.communicate(timeout=120)
        return done.returncode, out, err

    def test_lines_lost_in_flight_are_said_and_the_run_fails(self):
        status, out, err = self.fly(free_after=1.5)
        self.assertEqual(status, 1, err)
        self.assertIn("lost lines from", err)
        self.assertIn("and the scenario plans no failed writes", err)
        for prefix in ("AHRS_output_", "Control_output_", "Truth_output_"):
            SimFiles.assert_gap_said(self, out, log_path(self.run_dir, prefix))
        summary = read(log_path(self.run_dir, "Summary_"))
        self.assertIn("verdict: FAIL", summary)
        self.assertIn("Truth_output_1.txt stopped at", summary)

    def test_a_disk_still_full_at_the_end_leaves_no_empty_summary(self):
        status, out, err = self.fly(free_after=None)
        self.assertEqual(status, 1, err)
        for prefix in ("Summary_", "Sim_run_"):
            path = log_path(self.run_dir, prefix)
            self.assertIn(f"halvane-sim: {path}: No space left on device; not written", out + err)
            self.assertFalse(os.path.exists(path), f"{path} left behind")
        self.assertIn("the run's summary or record could not be written", err)


    def test_a_report_on_a_full_disk_names_what_it_could_not_write(self):
        write_run(self.run_dir)
        self.fill()
        done = subprocess.run([os.path.join(TOOLS, "halvane-report"), self.run_dir],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              timeout=120)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertNotIn("None:", done.stderr)
        self.assertNotIn("Traceback", done.stderr)
        self.assertRegex(done.stderr, r"halvane-report: \S+/report/run-3\S*: No space left on "
                                      r"device; the report is not written\n")
        folder = os.path.join(self.run_dir, "report", "run-3")
        self.assertEqual(os.listdir(folder) if os.path.isdir(folder) else [], [])


if __name__ == "__main__":
    unittest.main()
