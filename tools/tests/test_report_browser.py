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

import bisect
import html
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
sys.path.insert(0, HERE)
from synthetic_run import long_run_roll, long_run_yaw, write_long_run  # noqa: E402
SIM = os.environ.get("HALVANE_SIM", "")
REPLAY = os.environ.get("HALVANE_REPLAY", "")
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

# On load, as a mouse would: writes down every plot's opening time range and plot area,
# hovers over the first plot, reads every legend, zooms the first plot to the middle fifth of
# its time and, once the others have followed and been refined, writes down what each shows;
# then flips the shadow estimator's toggle where there is one.
PROBE = """<script>
window.addEventListener('load', function () {
  var d = document.body.dataset;
  d.opening = JSON.stringify(graphs.map(function (g) {
    var a = g.getArea();
    return {range: g.xAxisRange(), area: [a.x, a.y, a.w, a.h]};
  }));
  var r = graphs[0].xAxisRange(), x = r[0] + 0.813 * (r[1] - r[0]);
  var canvases = graphs[0].graphDiv.querySelectorAll('canvas');
  var top = canvases[canvases.length - 1], box = top.getBoundingClientRect();
  top.dispatchEvent(new MouseEvent('mousemove', {
    clientX: box.left + graphs[0].toDomXCoord(x), clientY: box.top + box.height / 2,
    bubbles: true}));
  d.legends = JSON.stringify(graphs.map(function (g) {
    return Array.prototype.map.call(g.legendBox.querySelectorAll('.v'), function (v) {
      return [v.dataset.label, v.dataset.value];
    });
  }));
  d.hovered = graphs.filter(function (g) { return g.getSelection() >= 0; }).length;
  var a = r[0] + 0.4 * (r[1] - r[0]), b = r[0] + 0.6 * (r[1] - r[0]);
  graphs[0].updateOptions({dateWindow: [a, b]});
  setTimeout(function () {
    d.zoomed = graphs.filter(function (g) {
      var w = g.xAxisRange();
      return Math.abs(w[0] - a) < 1e-6 && Math.abs(w[1] - b) < 1e-6 &&
             g.getValue(0, 0) >= a - (b - a) - 1e-6;  // refined: the rows cover the window
    }).length;
    var toggle = document.getElementById('shadow');
    if (toggle) {
      var shadowShown = function () {
        return graphs.map(function (g) {
          return g.plot.series.filter(function (s, n) {
            return s.indexOf('shadow') > 2 && g.visibility()[n];
          }).length;
        }).reduce(function (x, y) { return x + y; }, 0);
      };
      d.shadowBefore = shadowShown();
      toggle.click();
      d.shadowAfter = shadowShown();
    }
  }, 1000);
});
</script>"""


def chromium(profile, *args, budget=8000):
    """Headless Chromium as CI has it: no network of its own, a fresh profile; the page's
    timers run in virtual time, `budget` ms of it (None: the real clock)."""
    command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", f"--user-data-dir={profile}", "--enable-logging=stderr",
               "--v=0"] + ([f"--virtual-time-budget={budget}"] if budget else [])
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # its sandbox refuses to run as root
    return subprocess.run(command + list(args), capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


def body(dom):
    m = re.search(r"<body([^>]*)>", dom)
    return {k: html.unescape(v) for k, v in re.findall(r'data-([a-z-]+)="([^"]*)"',
                                                        m.group(1))} if m else {}


def probed(profile, page):
    """What PROBE writes down on the page at `page`."""
    with open(page) as f:
        text = f.read()
    probe = os.path.join(os.path.dirname(page), "probe.html")
    with open(probe, "w") as f:
        f.write(text.replace("</body></html>", PROBE + "</body></html>"))
    shown = chromium(profile, "--dump-dom", "file://" + probe)
    return body(shown.stdout), shown


def column_of(path, index, header_lines):
    """(times, values) of one column of a log, as a reader of the text would take them."""
    times, values = [], []
    with open(path) as f:
        lines = f.read().splitlines()[header_lines:]
    width = max(len(line.split("\t")) for line in lines)
    for line in lines:
        fields = line.split("\t")
        if len(fields) == width:
            times.append(float(fields[0]))
            values.append(float(fields[index]))
    return times, values


def between(times, values, x):
    i = bisect.bisect_left(times, x)
    t0, t1 = times[i - 1], times[i]
    return values[i - 1] + (values[i] - values[i - 1]) * (x - t0) / (t1 - t0)


@unittest.skipUnless(SIM, "HALVANE_SIM is not set")
class ReportInBrowser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="halvane-report-browser-")
        scenario = os.path.join(cls.folder, "check.scn")
        with open(scenario, "w") as f:
            f.write(SCENARIO)
        run = os.path.join(cls.folder, "run")
        flown = subprocess.run([SIM, "--scenario", scenario, "--duration", "7", "--run-dir", run,
                                "--progress", "0"], capture_output=True, text=True, timeout=120)
        assert flown.returncode == 0, flown.stderr
        cls.out = os.path.join(run, "output")
        if REPLAY:
            # The aided estimator replayed over the described one's flight: the shadow.
            replayed = subprocess.run([REPLAY, "--estimator", "aided",
                                       os.path.join(cls.out, "AHRS_output_1.txt")],
                                      capture_output=True, text=True, timeout=120)
            assert replayed.returncode == 0, replayed.stderr
        made = subprocess.run([os.path.join(TOOLS, "halvane-report"), run], capture_output=True,
                              text=True)
        assert made.returncode == 0, made.stderr
        cls.page = made.stdout.strip()
        cls.report_warnings = made.stderr
        cls.state, cls.shown = probed(tempfile.mkdtemp(dir=cls.folder), cls.page)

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
        self.assertRegex(shown.stdout, r'"faults":\[\[1\.\d+,"i2c-1@0x77 silent"\]\]')
        self.assertIn("This page keeps every row of the logs.", shown.stdout)

    def test_every_plot_opens_on_the_same_time_range_and_plot_area(self):
        opening = json.loads(self.state["opening"])
        self.assertEqual(len(opening), int(self.state["plots"]))
        times, _ = column_of(os.path.join(self.out, "AHRS_output_1.txt"), 1, 1)
        for plot in opening:
            # The whole run on the logs' clock, from its first attitude line to its last.
            self.assertAlmostEqual(plot["range"][0], times[0], places=4)
            self.assertAlmostEqual(plot["range"][1], times[-1], places=4)
            # So that a phase line stands at one x on every plot.
            self.assertEqual(plot["area"][0], opening[0]["area"][0])
            self.assertEqual(plot["area"][2], opening[0]["area"][2])

    def test_hover_shows_the_estimate_and_the_truth_at_the_time_under_the_mouse(self):
        self.assertEqual(self.state.get("hovered"), self.state.get("plots"), self.state)
        x = float(self.state["hover-time"])
        legends = json.loads(self.state["legends"])
        pitch = dict(legends[1])
        with open(os.path.join(self.out, "Sim_run_1.txt")) as f:
            offset = float(re.search(r"^truth_offset\t(\S+)$", f.read(), re.M).group(1))
        at, estimate = column_of(os.path.join(self.out, "AHRS_output_1.txt"), 2, 1)
        tt, truth = column_of(os.path.join(self.out, "Truth_output_1.txt"), 2, 1)
        # Neither log has a line at the hovered time: both values are interpolated.
        self.assertNotIn(x, at)
        self.assertNotIn(x + offset, tt)
        # The pitch: during the take-off the described filter reads it well off the truth.
        for label, expected in (("estimate pitch", between(at, estimate, x)),
                                ("truth pitch", between(tt, truth, x + offset))):
            with self.subTest(series=label):
                self.assertAlmostEqual(float(pitch[label]), math.degrees(expected),
                                       delta=2e-3)
        # Every series of every plot shows a value there, the truth beside the estimate.
        for legend in legends:
            self.assertTrue(all(value != "" for _, value in legend), legend)

    def test_zoom_follows_across_every_plot_and_is_refined(self):
        self.assertEqual(self.state.get("zoomed"), self.state.get("plots"), self.state)

    @unittest.skipUnless(REPLAY, "HALVANE_REPLAY is not set")
    def test_the_shadow_estimator_waits_behind_its_toggle(self):
        # Roll, pitch and yaw each have the replayed aided estimator beside the described one.
        self.assertEqual((self.state.get("shadow-before"), self.state.get("shadow-after")),
                         ("0", "3"), self.state)

    def test_the_page_of_an_hour_keeps_to_its_bound(self):
        long_run = os.path.join(self.folder, "hour")
        write_long_run(long_run, 3600)
        made = subprocess.run([os.path.join(TOOLS, "halvane-report"), long_run],
                              capture_output=True, text=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        page = made.stdout.strip()
        self.assertLessEqual(os.path.getsize(page), 25_000_000)
        with open(page) as f:
            text = f.read()
        step = float(re.search(r"the least and greatest value of every ([0-9.]+) s", text)
                     .group(1))
        source = re.search(r"SRC\.att=\{gap:[^,]+,t0:([-0-9.]+),dt:([0-9.]+),", text)
        t0, dt = float(source.group(1)), float(source.group(2))
        self.assertEqual(dt, step)
        for name, truth in (("roll", long_run_roll), ("yaw", long_run_yaw)):
            kept = json.loads(re.search(r'COL\["att\.' + name + r'"\]=\{lo:(\[.*?\]),hi:(\[.*?\])\}',
                                        text).expand(r'[\1,\2]'))
            lo, hi = kept
            with self.subTest(column=name):
                # Each interval's least and greatest of the rows within it.
                for k in (0, 1, 777, len(lo) // 2, len(lo) - 2):
                    rows = [i for i in range(int((t0 + k * dt) * 130) - 1,
                                             int((t0 + (k + 1) * dt) * 130) + 2)
                            if t0 + k * dt <= i / 130.0 < t0 + (k + 1) * dt]
                    values = [math.degrees(round(truth(i / 130.0), 6)) for i in rows]
                    if name == "yaw":  # unwrapped: whole turns added
                        turns = round((lo[k] - values[0]) / 360.0)
                        values = [v + 360.0 * turns for v in values]
                    self.assertAlmostEqual(lo[k], min(values), delta=1e-2)
                    self.assertAlmostEqual(hi[k], max(values), delta=1e-2)
                # Unwrapped: no step of half a turn between intervals, though the yaw turns
                # through ±180° ninety times.
                self.assertLess(max(abs(b - a) for a, b in zip(lo, lo[1:])), 180.0)
        state, shown = probed(self.profile(), page)
        self.assertNotIn("errors", state)
        self.assertEqual(state.get("drawn"), state.get("plots"), shown.stderr[-2000:])
        self.assertEqual(state.get("zoomed"), state.get("plots"), state)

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
