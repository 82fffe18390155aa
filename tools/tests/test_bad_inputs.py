#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""Bad input to halvane-sim, halvane-csv, halvane-report, halvane-replay and run-sim, one case a
row: each
gives its documented exit status and one clear line naming what is wrong, never a traceback,
never a success that did nothing, and no file that was there before changes. halvane-sim is
the one named by HALVANE_SIM, halvane-replay the one named by HALVANE_REPLAY (their rows are
left out without them)."""

import hashlib
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TOOLS = os.path.dirname(HERE)
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, HERE)
from synthetic_run import ATTITUDE_HEADER, write_run  # noqa: E402

SIM = os.environ.get("HALVANE_SIM", "")
REPLAY = os.environ.get("HALVANE_REPLAY", "")
SCENARIOS = os.path.join(REPO, "sim", "scenarios")

# A few seconds on the bench: the program starts, the run ends.
BENCH = """name Bench
start ground height=120 heading=0
rc 0 ch0=1500 ch1=1500 ch2=1090 ch3=1500 ch4=1000 ch5=1500
phase 0 bench
"""


def sim(*args):
    return [SIM, "--progress", "0"] + list(args)


def csv(*args):
    return [os.path.join(TOOLS, "halvane-csv")] + list(args)


def report(*args):
    return [os.path.join(TOOLS, "halvane-report")] + list(args)


def replay(*args):
    return [REPLAY] + list(args)


def nan_log(d, number=5):
    """An attitude log whose every value is nan: lines of the right shape, none usable."""
    write(f"{d}/output/AHRS_output_{number}.txt",
          ATTITUDE_HEADER + "\n" + ("\t".join(["nan"] * 33) + "\n") * 20)


def replay_cases():
    run = lambda d: write_run(d)  # noqa: E731
    log = "{d}/output/AHRS_output_3.txt"

    def far_times(d):
        run(d)
        with open(f"{d}/output/AHRS_output_3.txt") as f:
            lines = f.read().splitlines()
        lines = lines[:1] + ["-1e300\t" + line.split("\t", 1)[1] for line in lines[1:]]
        write(f"{d}/output/AHRS_output_3.txt", "\n".join(lines) + "\n")

    def replayed_before(d):
        run(d)
        write(f"{d}/output/AHRS_output_3.replay-described.diff.txt", "an earlier replay\n")

    return [
        ("halvane-replay: times of -1e300", far_times, replay(log), 1,
         "halvane-replay: {d}/output/AHRS_output_3.txt: no line of values",
         "output/AHRS_output_3.replay-described.txt"),
        ("halvane-replay: a log of nan values", nan_log,
         replay("{d}/output/AHRS_output_5.txt"), 1,
         "halvane-replay: {d}/output/AHRS_output_5.txt: no line of values",
         "output/AHRS_output_5.replay-described.txt"),
        ("halvane-replay: an earlier replay is there", replayed_before, replay(log), 1,
         "halvane-replay: {d}/output/AHRS_output_3.replay-described.diff.txt: exists; not "
         "written over (--force replaces it)", "output/AHRS_output_3.replay-described.txt"),
    ]


def write(path, text, mode="w"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(text)


def edit(path, old, new):
    with open(path) as f:
        text = f.read()
    assert old in text
    write(path, text.replace(old, new))


def fingerprints(folder):
    """Every regular file's digest and every link's target below the folder; FIFOs and the
    like are named, never opened (that would wait for a writer)."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(root, d))]:
            path = os.path.join(root, name)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                digest = "link to " + os.readlink(path)
            elif stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
            else:
                digest = f"mode {stat.S_IFMT(st.st_mode):o}"
            out[os.path.relpath(path, folder)] = digest
    return out


REPLAY = os.path.join(os.path.dirname(os.path.dirname(SIM)), "tools", "halvane-replay") \
    if SIM else ""
ULOG = os.path.join(TOOLS, "halvane-ulog")


def plant(kind, at, victim_folder):
    """A link to a file outside, a dangling link, a FIFO or a folder at `at`."""
    os.makedirs(os.path.dirname(at), exist_ok=True)
    if kind == "link":
        os.symlink(os.path.join(victim_folder, "victim.txt"), at)
    elif kind == "link to a folder":
        os.symlink(victim_folder, at)
    elif kind == "dangling link":
        os.symlink(os.path.join(victim_folder, "absent"), at)
    elif kind == "FIFO":
        os.mkfifo(at)
    elif kind == "file":
        write(at, "a file where a folder belongs\n")
    else:
        os.makedirs(at)


# (tool, command from d, the names it writes below d, the folders it reaches below d). A name
# the tool writes refuses every plant with its line and status 1; its temporary refuses only a
# folder (anything else there is removed as it is, the file written, status 0); a folder it
# reaches refuses every plant.
def writers():
    rows = [
        ("halvane-report", report("{d}"), ["report/run-3/index.html"],
         ["output", "report", "report/run-3"]),
        ("halvane-csv --force", csv("--force", "{d}/output/AHRS_output_3.txt"),
         ["output/AHRS_output_3.csv"], []),
        ("halvane-ulog --force", [ULOG, "--force", "{d}"], ["output/run-3.ulg"], ["output"]),
    ]
    if REPLAY and os.path.exists(REPLAY):
        rows.append(("halvane-replay", [REPLAY, "{d}/output/AHRS_output_3.txt"],
                     ["output/AHRS_output_3.replay-described.txt",
                      "output/AHRS_output_3.replay-described.diff.txt"], []))
    return rows


PLANTS = ["link", "dangling link", "FIFO", "folder"]
FOLDER_PLANTS = ["link to a folder", "dangling link", "FIFO", "file"]


# Each case: (name, set-up of the folder d, command from d, exit status, a line that stderr
# must hold, a file that must not exist afterwards or None). {d} in the command is the
# folder.
def sim_cases():
    return [
        ("halvane-sim: an unknown option", None, sim("--bogus", "1"), 2,
         "halvane-sim: unknown option '--bogus'", None),
        ("halvane-sim: a board that does not exist", None,
         sim("--board", "3", "--scenario", "x", "--run-dir", "{d}"), 2,
         "halvane-sim: --board is 1 or 2, not '3'", None),
        ("halvane-sim: no run folder", None, sim("--scenario", "x"), 2,
         "halvane-sim: --run-dir is required", None),
        ("halvane-sim: a scenario that is not there", None,
         sim("--scenario", "{d}/missing.scn", "--run-dir", "{d}/run"), 2,
         "{d}/missing.scn: cannot be read", "run"),
        ("halvane-sim: a scenario with an unknown statement",
         lambda d: write(f"{d}/bad.scn", BENCH + "expect landing\n"),
         sim("--scenario", "{d}/bad.scn", "--run-dir", "{d}/run"), 2,
         "{d}/bad.scn:5: usage: expect running|exit=STATUS", "run"),
        ("halvane-sim: a fault on a device the board does not have",
         lambda d: write(f"{d}/typo.scn", BENCH + "fault 1 /dev/spidev0.l absent\n"),
         sim("--scenario", "{d}/typo.scn", "--run-dir", "{d}/run", "--duration", "2"), 2,
         "{d}/typo.scn:5: the board has no device '/dev/spidev0.l'; it has: /dev/i2c-1, "
         "/dev/mem, /dev/spidev0.0, /dev/spidev0.1, /dev/spidev0.2, /dev/spidev0.3, ", "run"),
        ("halvane-sim: a fault on the other board's PWM chip",
         lambda d: write(f"{d}/board1.scn", BENCH + "fault 1 i2c-1@0x40 silent\n"),
         sim("--board", "2", "--scenario", "{d}/board1.scn", "--run-dir", "{d}/run"), 2,
         "the board has no device 'i2c-1@0x40'; it has: ", "run"),
        ("halvane-sim: a run folder that cannot be made",
         lambda d: write(f"{d}/file", "not a folder\n"),
         sim("--scenario", os.path.join(SCENARIOS, "bench.scn"), "--run-dir", "{d}/file/run",
             "--duration", "1"), 1, "halvane-sim: {d}/file/run/output: Not a directory", None),
        ("halvane-sim: the program ends early (its sensor is absent)",
         lambda d: write(f"{d}/absent.scn", BENCH + "fault 0 /dev/spidev0.1 absent\n"),
         sim("--scenario", "{d}/absent.scn", "--run-dir", "{d}/run", "--duration", "20"), 3,
         "halvane-sim: the program ended with exit status 1 before the run's end", None),
        ("halvane-sim: a start expected to fail runs on",
         lambda d: write(f"{d}/expect.scn", BENCH + "expect exit=1\n"),
         sim("--scenario", "{d}/expect.scn", "--run-dir", "{d}/run", "--duration", "4"), 4,
         "halvane-sim: the scenario expects the program to end with exit status 1, but it "
         "ran on", None),
    ]


def tool_cases():
    run = lambda d: write_run(d)  # noqa: E731
    out = "{d}/output"
    return [
        ("halvane-csv: no log named", None, csv(), 2, "the following arguments are required",
         None),
        ("halvane-csv: a log that is not there", None, csv("{d}/AHRS_output_1.txt"), 1,
         "halvane-csv: {d}/AHRS_output_1.txt: No such file or directory", None),
        ("halvane-csv: a folder given as a log", run, csv(out), 1,
         "halvane-csv: {d}/output: a folder, not a log", None),
        ("halvane-csv: its own CSV given back to it", run,
         ["sh", "-c", f"{csv()[0]} {out}/AHRS_output_3.txt >/dev/null && "
          f"{csv()[0]} {out}/AHRS_output_3.csv"], 1,
         "halvane-csv: {d}/output/AHRS_output_3.csv: not an attitude, control or truth log",
         None),
        ("halvane-csv: a log whose CSV would be itself",
         lambda d: write(f"{d}/Control_output_2.csv", "0.1\t1\t1\t0\t0\t1\t1\t1\t1\t1\t1\t1\n"),
         csv("{d}/Control_output_2.csv"), 1,
         "halvane-csv: {d}/Control_output_2.csv: is the file it would be written to", None),
        ("halvane-csv: a CSV it did not make is in the way",
         lambda d: (run(d), write(f"{d}/output/AHRS_output_3.csv", "my notes\n")),
         csv(out + "/AHRS_output_3.txt"), 1,
         "halvane-csv: {d}/output/AHRS_output_3.csv: exists; not written over (--force "
         "replaces it)", None),
        ("halvane-csv: an output folder that is missing", run,
         csv("-o", "{d}/nowhere", out + "/AHRS_output_3.txt"), 1,
         "halvane-csv: {d}/nowhere: no such folder", "nowhere"),
        ("halvane-csv: a truth log without its run record",
         lambda d: (run(d), os.remove(f"{d}/output/Sim_run_3.txt")),
         csv(out + "/Truth_output_3.txt"), 1,
         "halvane-csv: {d}/output/Truth_output_3.txt: not converted: its clock cannot be put "
         "on the logs' clock ({d}/output/Sim_run_3.txt: missing", "output/Truth_output_3.csv"),
        ("halvane-report: no output folder", None, report("{d}"), 1,
         "halvane-report: {d}/output: no such folder", "report"),
        ("halvane-report: no attitude log", lambda d: os.makedirs(f"{d}/output"),
         report("{d}"), 1, "halvane-report: {d}/output: no attitude log", "report"),
        ("halvane-report: a run that is not there", run, report("{d}", "--run", "9"), 1,
         "halvane-report: {d}/output/AHRS_output_9.txt: no such file", "report/run-9"),
        ("halvane-report: a run number that is not one", run, report("{d}", "--run", "x"), 2,
         "argument --run: invalid int value: 'x'", "report"),
        ("halvane-report: an attitude log of random bytes",
         lambda d: write(f"{d}/output/AHRS_output_5.txt", bytes(range(256)) * 40, "wb"),
         report("{d}"), 1, "halvane-report: {d}/output/AHRS_output_5.txt: no line to show",
         "report"),
        ("halvane-csv: a log with no usable line",
         lambda d: write(f"{d}/Control_output_4.txt", "x\n"), csv("{d}/Control_output_4.txt"),
         1, "halvane-csv: {d}/Control_output_4.txt: no usable line (1 lines left out, the "
         "first for 1 values instead of 12); not converted", "Control_output_4.csv"),
        ("halvane-csv: a log of nan values", nan_log, csv(out + "/AHRS_output_5.txt"), 1,
         "halvane-csv: {d}/output/AHRS_output_5.txt: no usable line (20 lines left out, the "
         "first for not a finite number: 'nan'); not converted", "output/AHRS_output_5.csv"),
        ("halvane-report: an attitude log of nan values", nan_log, report("{d}"), 1,
         "halvane-report: {d}/output/AHRS_output_5.txt: no line to show (20 lines left out, "
         "the first, line 2: not a finite number: 'nan')", "report"),
        ("halvane-report: an attitude log of NUL-separated values",
         lambda d: write(f"{d}/output/AHRS_output_5.txt",
                         ATTITUDE_HEADER + "\n" + ("\0".join(["1.5"] * 33) + "\n") * 20),
         report("{d}"), 1, "halvane-report: {d}/output/AHRS_output_5.txt: no line to show (20 "
         "lines left out, the first, line 2: 1 values instead of 33)", "report"),
        ("halvane-report: a run whose start failed: a header and no line",
         lambda d: write(f"{d}/output/AHRS_output_2.txt", ATTITUDE_HEADER + "\n"),
         report("{d}"), 0,
         "halvane-report: warning: {d}/output/AHRS_output_2.txt: no line after its header",
         None),
        ("halvane-report: a run record with a hand-edited offset",
         lambda d: (run(d), write(f"{d}/output/Sim_run_3.txt",
                                  "scenario\tSynthetic\ntruth_offset\ttwo\nphase\t1\n")),
         report("{d}"), 0,
         "halvane-report: warning: {d}/output/Sim_run_3.txt:2: not a number, left out: "
         "'truth_offset\\ttwo'", None),
        ("halvane-report: a record whose offset puts the truth elsewhere",
         lambda d: (run(d), edit(f"{d}/output/Sim_run_3.txt", "truth_offset\t2.5000",
                                 "truth_offset\t310.0")),
         report("{d}"), 0,
         "halvane-report: warning: {d}/output/Truth_output_3.txt: moved by the record's "
         "offset of 310.000 s it covers 0% of the attitude log's time; not aligned", None),
        ("halvane-report: a truth log without the columns it needs",
         lambda d: (run(d), edit(f"{d}/output/Truth_output_3.txt", "\tlatitude\t", "\tlat\t")),
         report("{d}"), 0,
         "halvane-report: warning: {d}/output/Truth_output_3.txt: no column latitude; the "
         "truth is left out", None),
        ("halvane-report: a run that did not finish has no record",
         lambda d: (run(d), os.remove(f"{d}/output/Sim_run_3.txt")), report("{d}"), 0,
         "halvane-report: warning: {d}/output/Sim_run_3.txt: missing", None),
        ("halvane-report: a log line with a word in it",
         lambda d: (run(d), write(f"{d}/output/AHRS_output_3.txt",
                                  "\t".join(["oops"] * 33) + "\n", "a")),
         report("{d}"), 0,
         "halvane-report: warning: {d}/output/AHRS_output_3.txt: 2 lines left out", None),
        ("run-sim: --help only helps", None,
         [os.path.join(REPO, "run-sim"), "--board", "1", "--help"], 0, None, None),
    ]


class BadInputs(unittest.TestCase):
    def run_case(self, name, setup, command, status, line, absent):
        with tempfile.TemporaryDirectory() as d:
            if setup:
                setup(d)
            before = fingerprints(d)
            argv = [a.replace("{d}", d) for a in command]
            done = subprocess.run(argv, capture_output=True, text=True, cwd=d, timeout=120,
                                  stdin=subprocess.DEVNULL)
            self.assertEqual(done.returncode, status, done.stderr[-2000:])
            self.assertNotIn("Traceback", done.stderr)
            if line is not None:
                self.assertIn(line.replace("{d}", d), done.stderr)
            elif status == 0:
                self.assertEqual(done.stderr, "")
            after = fingerprints(d)
            for path, digest in before.items():
                self.assertEqual(after.get(path), digest, f"{path} changed")
            if absent:
                self.assertFalse(os.path.exists(os.path.join(d, absent)), absent)
            return done

    def test_every_case(self):
        cases = tool_cases() + (sim_cases() if SIM else []) + (replay_cases() if REPLAY else [])
        for name, setup, command, status, line, absent in cases:
            with self.subTest(name):
                done = self.run_case(name, setup, command, status, line, absent)
                if name.startswith("run-sim"):
                    self.assertTrue(done.stdout.startswith("Usage: ./run-sim"), done.stdout)


class PlantedPaths(unittest.TestCase):
    """Links, dangling links, FIFOs and folders at each name a tool writes, at its temporary
    and at each folder it reaches: nothing outside the run folder changes, no tool waits on a
    FIFO (the time-out only guards the suite), and every refusal has its line and status."""

    def flown(self, command, d, victims):
        argv = [a.replace("{d}", d) for a in command]
        done = subprocess.run(argv, capture_output=True, text=True, cwd=d, timeout=120,
                              stdin=subprocess.DEVNULL)
        self.assertNotIn("Traceback", done.stderr)
        self.assertEqual(fingerprints(victims), {"victim.txt": VICTIM_DIGEST})
        return done

    def test_every_tool_and_name(self):
        for tool, command, names, folders in writers():
            places = [(n, True) for n in names] + [(n + ".new", False) for n in names] + \
                [(f, True) for f in folders]
            for name, refuses_all in places:
                kinds = FOLDER_PLANTS if name in folders else PLANTS
                for kind in kinds:
                    with self.subTest(tool=tool, name=name, kind=kind), \
                            tempfile.TemporaryDirectory() as d, \
                            tempfile.TemporaryDirectory() as victims:
                        write(os.path.join(victims, "victim.txt"), VICTIM)
                        write_run(d)
                        if name == "output":
                            shutil.rmtree(f"{d}/output")
                        plant(kind, os.path.join(d, name), victims)
                        done = self.flown(command, d, victims)
                        refused = refuses_all or kind == "folder"
                        self.assertEqual(done.returncode, 1 if refused else 0, done.stderr)
                        if refused:
                            lines = done.stderr.strip().split("\n")
                            self.assertTrue(any(os.path.join(d, name) in line
                                                for line in lines), done.stderr)
                        else:
                            self.assertFalse(os.path.lexists(os.path.join(d, name)))
                            target = os.path.join(d, name[:-len(".new")])
                            self.assertTrue(stat.S_ISREG(os.lstat(target).st_mode))

    @unittest.skipUnless(SIM, "HALVANE_SIM is not set")
    def test_sim_refuses_a_log_swapped_in_flight(self):
        """halvane-sim reads the logs for its summary by the same rule: a log swapped for a
        link to a file outside or a FIFO in flight is reported and not read, and nothing
        waits on the FIFO."""
        for kind in ("link", "FIFO"):
            with self.subTest(kind), tempfile.TemporaryDirectory() as d, \
                    tempfile.TemporaryDirectory() as victims:
                write(os.path.join(victims, "victim.txt"), VICTIM)
                write(f"{d}/bench.scn", BENCH)
                os.makedirs(f"{d}/run/output")
                log = f"{d}/run/output/AHRS_output_1.txt"
                flight = subprocess.Popen(
                    sim("--scenario", f"{d}/bench.scn", "--run-dir", f"{d}/run", "--duration",
                        "3"), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                    stdin=subprocess.DEVNULL, text=True)
                for _ in range(6000):  # a guard for a stuck start, not a measure
                    if os.path.exists(log) or flight.poll() is not None:
                        break
                    time.sleep(0.01)
                os.unlink(log)
                plant(kind, log, victims)
                out, _ = flight.communicate(timeout=120)
                why = "a link, which is never followed" if kind == "link" else \
                    "not a regular file"
                self.assertIn(f"halvane-sim: {log}: {why}", out)
                self.assertEqual(fingerprints(victims), {"victim.txt": VICTIM_DIGEST})
                # The files it made through the folder are readable by their owner.
                for name in ("Truth_output_1.txt", "Summary_1.txt", "Sim_run_1.txt"):
                    mode = os.stat(f"{d}/run/output/{name}").st_mode
                    self.assertEqual(mode & 0o600, 0o600, name)


VICTIM = "someone else's file\n"
VICTIM_DIGEST = hashlib.sha256(VICTIM.encode()).hexdigest()


if __name__ == "__main__":
    if not SIM:
        print("HALVANE_SIM is not set: halvane-sim's rows are left out", file=sys.stderr)
    if not REPLAY:
        print("HALVANE_REPLAY is not set: halvane-replay's rows are left out", file=sys.stderr)
    unittest.main()
