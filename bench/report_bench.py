#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""The flight report's cost by the length of the flight: for synthetic runs of 30 s, 240 s and
an hour at the program's rates (tools/tests/synthetic_run.py), the time halvane-report takes
to make the page and its peak memory, the page's size, and in headless Chromium the time to
draw it (navigation start to every plot drawn), to zoom to a fifth of the run and back to all
of it. Figures only, the median of --repeat runs; nothing here passes or fails.

    bench/report_bench.py [--repeat N] [--durations 30,240,3600]"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tools", "tests"))
from synthetic_run import write_long_run  # noqa: E402
from test_report_browser import body, chromium  # noqa: E402

# Times the page's own work, as a user meets it: the load, then a zoom and the way back.
PROBE = """<script>
window.addEventListener('load', function () {
  var d = document.body.dataset;
  d.drawMs = performance.now().toFixed(0);
  var t0 = performance.now(), a = FULL[0] + 0.4 * (FULL[1] - FULL[0]);
  setRange([a, a + 0.2 * (FULL[1] - FULL[0])]);
  d.zoomMs = (performance.now() - t0).toFixed(0);
  t0 = performance.now();
  setRange(FULL);
  d.wholeMs = (performance.now() - t0).toFixed(0);
});
</script>"""


def made(run_dir):
    """(seconds, peak kilobytes, the page) of halvane-report on run_dir."""
    # A process of its own around the tool, so that its peak memory is the tool's alone.
    measure = ("import resource, subprocess, sys, time\n"
               "start = time.monotonic()\n"
               "done = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
               "print(time.monotonic() - start, "
               "resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, done.returncode)\n"
               "print(done.stdout.strip())\n"
               "print(done.stderr, file=sys.stderr)\n")
    done = subprocess.run([sys.executable, "-c", measure,
                           os.path.join(ROOT, "tools", "halvane-report"), run_dir],
                          capture_output=True, text=True)
    figures, page = done.stdout.splitlines()[:2]
    seconds, peak, status = figures.split()
    if status != "0":
        sys.exit(f"halvane-report failed: {done.stderr}")
    return float(seconds), int(peak), page


def drawn(page, folder):
    with open(page) as f:
        text = f.read()
    probe = os.path.join(os.path.dirname(page), "bench.html")
    with open(probe, "w") as f:
        f.write(text.replace("</body></html>", PROBE + "</body></html>"))
    profile = tempfile.mkdtemp(dir=folder)
    # No virtual time: the page's clock must be the real one.
    shown = chromium(profile, "--dump-dom", "file://" + probe, budget=None)
    state = body(shown.stdout)
    if state.get("drawn") != state.get("plots") or "errors" in state:
        sys.exit(f"the page of {page} did not draw: {state}")
    return [float(state[k]) for k in ("draw-ms", "zoom-ms", "whole-ms")]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--durations", default="30,240,3600")
    args = parser.parse_args()
    print(f"machine: {os.cpu_count()} CPUs, load {os.getloadavg()[0]:.1f}; "
          f"commit {subprocess.run(['git', '-C', ROOT, 'rev-parse', '--short', 'HEAD'], capture_output=True, text=True).stdout.strip()}")
    print(f"{'flight':>8} {'page MB':>8} {'make s':>7} {'make MB':>8} {'draw ms':>8} "
          f"{'zoom ms':>8} {'whole ms':>9}  kept")
    for seconds in (int(s) for s in args.durations.split(",")):
        folder = tempfile.mkdtemp(prefix="halvane-report-bench-")
        try:
            write_long_run(folder, seconds)
            makes, draws = [], []
            for _ in range(args.repeat):
                makes.append(made(folder))
                draws.append(drawn(makes[-1][2], folder))
            page = makes[-1][2]
            with open(page) as f:
                kept = "every row" if "keeps every row" in f.read() else "envelope"
            median = [statistics.median(d[i] for d in draws) for i in range(3)]
            print(f"{seconds:>7}s {os.path.getsize(page) / 1e6:>8.1f} "
                  f"{statistics.median(m[0] for m in makes):>7.2f} "
                  f"{max(m[1] for m in makes) / 1024:>8.0f} {median[0]:>8.0f} {median[1]:>8.0f} "
                  f"{median[2]:>9.0f}  {kept}")
        finally:
            shutil.rmtree(folder)


if __name__ == "__main__":
    main()
