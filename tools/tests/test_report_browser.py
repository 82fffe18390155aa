#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""The flight report of a short real run, opened in headless Chromium: no console output, every
plot drawn, zoom and hover linked across the plots, and a screenshot of the first screen.
HALVANE_SIM names the halvane-sim to fly; HALVANE_SCREENSHOT where the picture goes. Run by hand
with HALVANE_SCREENSHOT=docs/report-first-screen.png, it refreshes the docs' picture of the
report (docs/tools.md says how); no picture is compared, since no two real-time runs are alike."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
TOOLS = os.path.dirname(HERE)
SIM = os.environ.get("HALVANE_SIM", "")
SCREENSHOT = os.environ.get("HALVANE_SCREENSHOT", "")

# Seven seconds: the program starts and calibrates (about 2.7 s), takes off, meets a silent
# barometer and switches to stabilised mode.
SCENARIO = """name Browser check
start ground height=120 heading=270 lat=52.0 lon=4.5
rc 0 ch0=1500 ch1=1500 ch2=1090 ch3=1500 ch4=1000 ch5=1500
phase 0 ground
phase 3 take-off
rc 3 ch2=1900 over=1
phase 5.5 stabilised
rc 5.5 ch4=1900
fault 4.5 i2c-1@0x77 silent
"""

# Zooms the first plot to the middle fifth of its time and hovers over its middle, as a
# mouse would, then writes down what every plot shows.
PROBE = """<script>
window.addEventListener('load', function () {
  var r = graphs[0].xAxisRange(), a = r[0] + 0.4 * (r[1] - r[0]), b = r[0] + 0.6 * (r[1] - r[0]);
  graphs[0].updateOptions({dateWindow: [a, b]});
  document.body.dataset.zoomed = graphs.filter(function (g) {
    var x = g.xAxisRange();
    return Math.abs(x[0] - a) < 1e-6 && Math.abs(x[1] - b) < 1e-6;
  }).length;
  var canvases = graphs[0].graphDiv.querySelectorAll('canvas');
  var top = canvases[canvases.length - 1], box = top.getBoundingClientRect();
  top.dispatchEvent(new MouseEvent('mousemove', {
    clientX: box.left + graphs[0].toDomXCoord((a + b) / 2), clientY: box.top + box.height / 2,
    bubbles: true}));
  document.body.dataset.hovered = graphs.filter(function (g) {
    return g.getSelection() >= 0;
  }).length;
});
</script>"""


def chromium(profile, *args):
    """Headless Chromium as CI has it: no network of its own, a fresh profile."""
    command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", f"--user-data-dir={profile}", "--enable-logging=stderr",
               "--v=0", "--virtual-time-budget=8000"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # its sandbox refuses to run as root
    return subprocess.run(command + list(args), capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def body(dom):
    m = re.search(r"<body([^>]*)>", dom)
    return dict(re.findall(r'data-([a-z-]+)="([^"]*)"', m.group(1))) if m else {}


@unittest.skipUnless(SIM, "HALVANE_SIM is not set")
class ReportInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="halvane-report-browser-")
        scenario = os.path.join(cls.folder, "check.scn")
        with open(scenario, "w") as f:
            f.write(SCENARIO)
        flown = subprocess.run([SIM, "--scenario", scenario, "--duration", "7", "--run-dir",
                                os.path.join(cls.folder, "run"), "--progress", "0"],
                               capture_output=True, text=True, timeout=120)
        assert flown.returncode == 0, flown.stderr
        made = subprocess.run([os.path.join(TOOLS, "halvane-report"),
                               os.path.join(cls.folder, "run")], capture_output=True, text=True)
        assert made.returncode == 0, made.stderr
        cls.page = made.stdout.strip()
        cls.report_warnings = made.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def profile(self):
        return tempfile.mkdtemp(dir=self.folder)

    def test_opens_offline_without_a_word_on_the_console_and_draws_every_plot(self):
        self.assertEqual(self.report_warnings, "")
        shown = chromium(self.profile(), "--dump-dom", "file://" + self.page)
        self.assertEqual(shown.returncode, 0, shown.stderr[-3000:])
        console = [line for line in shown.stderr.splitlines() if ":CONSOLE" in line]
        self.assertEqual(console, [])
        state = body(shown.stdout)
        self.assertNotIn("errors", state)
        self.assertGreaterEqual(int(state.get("plots", "0")), 14, state)
        self.assertEqual(state.get("drawn"), state.get("plots"))
        self.assertIn('id="verdict">Verdict: ', shown.stdout)
        self.assertNotIn('class="warnings"', shown.stdout)
        self.assertRegex(shown.stdout, r'"faults": \[\[1\.\d+, "i2c-1@0x77 silent"\]\]')

    def test_zoom_and_hover_follow_across_every_plot(self):
        with open(self.page) as f:
            page = f.read()
        probe = os.path.join(os.path.dirname(self.page), "probe.html")
        with open(probe, "w") as f:
            f.write(page.replace("</body></html>", PROBE + "</body></html>"))
        shown = chromium(self.profile(), "--dump-dom", "file://" + probe)
        state = body(shown.stdout)
        self.assertEqual(state.get("zoomed"), state.get("plots"), state)
        self.assertEqual(state.get("hovered"), state.get("plots"), state)

    def test_a_screenshot_of_the_first_screen(self):
        target = SCREENSHOT or os.path.join(self.folder, "report.png")
        os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
        shot = chromium(self.profile(), "--window-size=1400,1000", f"--screenshot={target}",
                        "file://" + self.page)
        self.assertEqual(shot.returncode, 0, shot.stderr[-3000:])
        with open(target, "rb") as f:
            picture = f.read()
        self.assertEqual(picture[:8], b"\x89PNG\r\n\x1a\n")
        self.assertGreater(len(picture), 50_000)  # plots, not a blank page
        print(f"screenshot of the report: {target}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
