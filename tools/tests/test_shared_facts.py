#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""The Python twins of the run files' layout and the board map against the C++ headers: the
program HALVANE_SHARED_FACTS names (run under HALVANE_SHARED_FACTS_EMULATOR, '|'-separated, in
a cross build) prints what the headers hold, and every fact a twin holds must stand there with
the same value, and every fact printed must stand in the twin."""

import json
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TOOLS = os.path.dirname(HERE)
REPO = os.path.dirname(TOOLS)
sys.path.insert(0, TOOLS)
import halvane_boardmap  # noqa: E402
import halvane_runfiles  # noqa: E402

PRINTER = os.environ.get("HALVANE_SHARED_FACTS",
                         os.path.join(REPO, "build", "default", "tests", "print_shared_facts"))
EMULATOR = [a for a in os.environ.get("HALVANE_SHARED_FACTS_EMULATOR", "").split("|") if a]


def facts_of(module):
    """A module's facts: its upper-case names, tuples as the lists JSON makes of them."""
    def plain(value):
        if isinstance(value, dict):
            return {k: plain(v) for k, v in value.items()}
        if isinstance(value, (list, tuple)):
            return [plain(v) for v in value]
        return value
    return {name: plain(getattr(module, name)) for name in dir(module) if name.isupper()}


class TwinsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        done = subprocess.run(EMULATOR + [PRINTER], capture_output=True, text=True, check=True)
        cls.printed = json.loads(done.stdout)

    def check_twin(self, module):
        printed = self.printed[module.__name__]
        held = facts_of(module)
        for name in sorted(set(printed) | set(held)):
            with self.subTest(fact=name):
                self.assertIn(name, held, f"{module.__name__} lacks {name}")
                self.assertIn(name, printed, f"{name} stands in {module.__name__} only")
                self.assertEqual(held[name], printed[name])

    def test_run_files(self):
        self.check_twin(halvane_runfiles)

    def test_board_map(self):
        self.check_twin(halvane_boardmap)

    def test_shell_names_reach_a_shell_unchanged(self):
        # The names a script evaluates are the module's, quoting and all.
        script = halvane_runfiles.shell_assignments() + 'printf "%s|%s|%s" "$COUNTER" ' \
            '"$ATTITUDE_PREFIX" "$RECORD_SUFFIX"'
        done = subprocess.run(["sh", "-c", script], capture_output=True, text=True, check=True)
        self.assertEqual(done.stdout, "counter.txt|AHRS_output_|.txt")


if __name__ == "__main__":
    unittest.main()
