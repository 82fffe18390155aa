#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""./run-sim as a newcomer meets it, with the npm registry out of reach and any npm or node
on the PATH refusing to run: it must build what it needs in the default build, fly the named
scenario for that scenario's own duration, and hand over the report as a file:// address,
without touching npm. A short scenario keeps it quick."""

import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.join(ROOT, "build", "default")
# Every program the README and the docs name, in the default build.
TOOLS_BUILT = ["flight/Halvane", "sim/halvane-sim", "tools/halvane-replay", "tools/halvane-ubx"]

# Nine seconds of the short flight: the start, the calibration and the take-off roll.
SECONDS = 9


def refusing(folder, name, marker):
    """A command `name` that notes it was called and fails."""
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\necho \"{name} $*\" >> '{marker}'\nexit 1\n")
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)


class RunSim(unittest.TestCase):
    def test_flies_the_scenario_for_its_own_time_with_no_npm_and_hands_over_the_report(self):
        folder = tempfile.mkdtemp(prefix="halvane-run-sim-")
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(ROOT, "sim", "scenarios", "short-flight.scn")) as f:
            scenario = re.sub(r"^duration \d+", f"duration {SECONDS}", f.read(), flags=re.M)
        path = os.path.join(folder, "short.scn")
        with open(path, "w") as f:
            f.write(scenario)
        fake = os.path.join(folder, "bin")
        os.makedirs(fake)
        marker = os.path.join(folder, "npm-called")
        for name in ("npm", "npx", "node"):
            refusing(fake, name, marker)
        run_dir = os.path.join(folder, "run")
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"],
                   npm_config_registry="http://127.0.0.1:9", HALVANE_RUN_DIR=run_dir,
                   HALVANE_JOBS="2")
        done = subprocess.run([os.path.join(ROOT, "run-sim"), "--scenario", path],
                              capture_output=True, text=True, env=env, timeout=600,
                              cwd=folder)
        self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])
        self.assertFalse(os.path.exists(marker), "npm or node was called")
        for tool in TOOLS_BUILT:
            self.assertTrue(os.access(os.path.join(BUILD, tool), os.X_OK), tool)

        out = os.path.join(run_dir, "output")
        with open(os.path.join(out, "Summary_1.txt")) as f:
            summary = f.read()
        # The scenario's own duration, not the short flight's 30 s.
        self.assertIn(f"scenario Short flight, board 2, seed 1, {SECONDS}.0 s", summary)
        page = os.path.join(run_dir, "report", "run-1", "index.html")
        self.assertIn(f"Report:  file://{os.path.realpath(page)}\n", done.stdout)
        with open(page) as f:
            report = f.read()
        # The aided estimator replayed in the shadow of the described one that flew.
        self.assertIn('id="shadow"', report)
        self.assertTrue(os.path.exists(os.path.join(out, "AHRS_output_1.replay-aided.txt")))
        # A failed estimate ends with the one line that says why and what to fly instead.
        hint = ("run-sim: the described filter is known to read level in turns and climbs (it "
                "takes the aircraft's own acceleration for gravity); fly the aided one with "
                "./run-sim --estimator aided (or estimator = aided in halvane.conf)")
        failed = re.search(r"^  fail  estimate", summary, re.M) is not None
        self.assertEqual(done.stdout.rstrip("\n").endswith(hint), failed, done.stdout[-2000:])


if __name__ == "__main__":
    unittest.main()
