#!/usr/bin/env python3
"""Runs halvane-sim once for every device, fault and board generation it applies to, and
prints a table of what the program did.

Every run starts in a project folder that already holds run 1 to 5 (counter 5 and both logs of
each, copied aside first). A cell passes when halvane-sim ended by itself before the time-out
(no hang) and not on a signal (no crash), the program ended or ran on as it must (the start-up
failures end it with 1: a sensor probe that fails prints "Sensor not enable", an LED that does
not come up prints nothing; every other fault leaves it running), every line of this run's logs
that exists is whole (the header, then 33 tab-separated fields in the attitude log, 12 in the
control log, each ending in a newline), the counter holds 6, and no earlier run's log changed.

usage: fault_matrix.py HALVANE_SIM [--duration S] [--jobs N] [--keep DIR]
"""
import argparse
import concurrent.futures
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile

from run_logs import ATTITUDE_HEADER, boardmap, runfiles

MID_RUN_S = 4.0
EARLIER_RUNS = 5
PRODUCT_ID = boardmap.PRODUCT_ID
ATTITUDE_FIELDS = len(runfiles.ATTITUDE_COLUMNS)
CONTROL_FIELDS = len(runfiles.CONTROL_COLUMNS)

# Columns: what each does to the device's keys.
COLUMNS = [
    ("absent", "0 {key} absent"),
    ("silent", "0 {key} silent"),
    ("fails mid-run", "{mid} {key} {failure}"),
    ("corrupt", "0 {key} corrupt"),
    ("corrupt mid-run", "{mid} {key} corrupt"),
    ("writes refused", "0 {key} refuse-writes{errno}"),
]
ALL = [c[0] for c in COLUMNS]
READ_SIDE = ["absent", "silent", "fails mid-run", "corrupt", "corrupt mid-run"]

SENSOR_NOT_ENABLE = ("ended", 1, "Sensor not enable")
LED_FAILED = ("ended", 1, None)
RUNS_ON = ("running", None, None)

# name, generations, keys, failure used mid-run, errno for refused writes, columns, outcomes
DEVICES = [
    ("primary IMU (spidev0.1)", [1, 2], [boardmap.MPU9250_SPI], "read-error", "", READ_SIDE,
     {"absent": SENSOR_NOT_ENABLE, "silent": SENSOR_NOT_ENABLE, "corrupt": SENSOR_NOT_ENABLE}),
    ("second IMU (spidev0.3, 0.2)", [1, 2],
     [boardmap.LSM9DS1_ACCEL_GYRO_SPI, boardmap.LSM9DS1_MAGNETOMETER_SPI], "read-error", "",
     READ_SIDE,
     {"absent": SENSOR_NOT_ENABLE, "silent": SENSOR_NOT_ENABLE, "corrupt": SENSOR_NOT_ENABLE}),
    ("barometer (i2c-1@0x77)", [1, 2], [boardmap.i2c_site(boardmap.BAROMETER_ADDRESS)],
     "read-error", "", READ_SIDE, {}),
    ("receiver (spidev0.0)", [1, 2], [boardmap.RECEIVER_SPI], "read-error", "", READ_SIDE, {}),
    ("RC input (rcio files)", [2], [f"{boardmap.RCIO_RC_INPUT_FOLDER}/ch{n}" for n in range(14)],
     "read-error", "", READ_SIDE, {}),
    ("RC output (sysfs PWM)", [2],
     [boardmap.PWM_CHIP_EXPORT] +
     [f"{boardmap.PWM_CHIP_FOLDER}/pwm{n}/{f}" for n in range(14)
      for f in ("enable", "period", "duty_cycle")],
     "refuse-writes", "", ["absent", "fails mid-run", "writes refused"], {}),
    ("RC output (PCA9685 i2c-1@0x40)", [1], [boardmap.i2c_site(boardmap.PWM_CHIP_ADDRESS)],
     "refuse-writes", "", ALL, {}),
    ("RC input (PPM via pigpio)", [1], ["pigpio"], "silent", "", READ_SIDE, {}),
    ("LED lines (/dev/mem)", [1, 2], [boardmap.PHYSICAL_MEMORY], "", "", ["absent"],
     {"absent": LED_FAILED}),
    ("board id (product_id)", [1, 2], [PRODUCT_ID], "", "", ["absent", "silent", "corrupt"], {}),
    ("log folder (output/)", [1, 2], ["{dir}/" + runfiles.OUTPUT_FOLDER + "/"],
     "refuse-writes errno=28", " errno=28",
     ["absent", "fails mid-run", "writes refused"], {}),
]

EARLIER_ATTITUDE = ATTITUDE_HEADER + "\n"


def earlier_run(folder, run):
    os.makedirs(os.path.join(folder, runfiles.OUTPUT_FOLDER), exist_ok=True)
    line = "\t".join(f"{run}.{i:06d}" for i in range(ATTITUDE_FIELDS)) + "\n"
    with open(runfiles.run_file_path(folder, "attitude", run), "w") as f:
        f.write(EARLIER_ATTITUDE + line * (run * 3))
    with open(runfiles.run_file_path(folder, "control", run), "w") as f:
        f.write("\t".join(str(run * 100 + i) for i in range(CONTROL_FIELDS)) + "\n" * 1)


def prepare(folder):
    for run in range(1, EARLIER_RUNS + 1):
        earlier_run(folder, run)
    with open(runfiles.counter_path(folder), "w") as f:
        f.write(f"{EARLIER_RUNS}\n")
    shutil.copytree(os.path.join(folder, runfiles.OUTPUT_FOLDER), os.path.join(folder, "earlier"))


def scenario_text(device, column, folder, duration):
    name, _, keys, failure, errno_text, _, _ = device
    template = dict(COLUMNS)[column]
    lines = [
        f"name Fault matrix: {name}, {column}",
        f"duration {duration}",
        "start ground height=120 heading=0 lat=52.0 lon=4.5",
        "rc 0 ch0=1500 ch1=1500 ch2=1090 ch3=1500 ch4=1000 ch5=1500",
        "phase 0 bench",
    ]
    for key in keys:
        key = key.format(dir=folder)
        lines.append("fault " + template.format(key=key, mid=MID_RUN_S, failure=failure,
                                                errno=errno_text))
    want_state, want_status, _ = device[6].get(column, RUNS_ON)
    if want_state == "ended":
        lines.append(f"expect exit={want_status}")
    return "\n".join(lines) + "\n"


def whole_lines(path, fields, header):
    """None when every line is whole, else what is wrong."""
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        data = f.read()
    if not data:
        return None
    if not data.endswith(b"\n"):
        return f"{os.path.basename(path)} ends in a partial line"
    lines = data.decode("ascii", "replace").split("\n")[:-1]
    if header is not None:
        if lines[0] + "\n" != header:
            return f"{os.path.basename(path)} header differs"
        lines = lines[1:]
    for number, line in enumerate(lines, 1):
        if len(line.split("\t")) != fields:
            return f"{os.path.basename(path)} line {number} has {len(line.split(chr(9)))} fields"
    return None


def run_cell(sim, device, generation, column, duration, base, timeout):
    folder = tempfile.mkdtemp(prefix=f"cell-g{generation}-", dir=base)
    prepare(folder)
    scenario = os.path.join(folder, "cell.scn")
    with open(scenario, "w") as f:
        f.write(scenario_text(device, column, folder, duration))
    command = [sim, "--board", str(generation), "--scenario", scenario, "--duration",
               str(duration), "--run-dir", folder, "--seed", "1", "--progress", "0"]
    problems = []
    try:
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=timeout)
        output = done.stdout.decode("utf-8", "replace")
        status = done.returncode
    except subprocess.TimeoutExpired as expired:
        output = (expired.stdout or b"").decode("utf-8", "replace")
        return folder, "HANG", [f"killed after {timeout} s"], output
    with open(os.path.join(folder, "sim.out"), "w") as f:
        f.write(output)
    if status < 0 or status >= 128:
        return folder, "CRASH", [f"signal {-status if status < 0 else status - 128}"], output
    # 3 and 4: the program did not end as the cell's scenario expects, which the checks
    # below name; any other status but 0 means the run did not take place.
    if status not in (0, 3, 4):
        return folder, "FAIL", [f"halvane-sim exit status {status}"], output
    if "Sanitizer" in output or "runtime error:" in output:
        problems.append("sanitizer report")

    run = EARLIER_RUNS + 1
    info = {}
    try:
        with open(runfiles.run_file_path(folder, "record", run)) as f:
            for line in f:
                key, _, value = line.rstrip("\n").partition("\t")
                info.setdefault(key, value)
    except OSError:
        problems.append("no run information")
    ended = info.get("program_ended") == "1"
    exit_status = int(info.get("exit_status", "0"))
    seen = f"ended {exit_status}" if ended else "ran on"
    want_state, want_status, want_message = device[6].get(column, RUNS_ON)
    if want_state == "ended":
        if not ended or exit_status != want_status:
            problems.append(f"{seen}, expected to end with {want_status}")
        if want_message is not None and want_message + "\n" not in output:
            problems.append(f'no "{want_message}"')
    elif ended:
        problems.append(f"{seen}, expected to run on")

    out = os.path.join(folder, runfiles.OUTPUT_FOLDER)
    for kind, fields, header in (("attitude", ATTITUDE_FIELDS, EARLIER_ATTITUDE),
                                 ("control", CONTROL_FIELDS, None)):
        wrong = whole_lines(runfiles.run_file_path(folder, kind, run), fields, header)
        if wrong:
            problems.append(wrong)
    with open(runfiles.counter_path(folder)) as f:
        counter = f.read()
    if not re.fullmatch(r"-?\d+\n", counter) or int(counter) != run:
        problems.append(f"counter holds {counter!r}")
    earlier = os.path.join(folder, "earlier")
    for name in sorted(os.listdir(earlier)):
        if not filecmp.cmp(os.path.join(earlier, name), os.path.join(out, name), shallow=False):
            problems.append(f"earlier log {name} changed")
    verdict = "FAIL" if problems else "ok"
    return folder, verdict, [seen] + problems, output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sim")
    parser.add_argument("--duration", type=float, default=8.0)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    parser.add_argument("--keep", help="keep every run folder under this folder")
    args = parser.parse_args()
    base = args.keep or tempfile.mkdtemp(prefix="halvane-fault-matrix.")
    os.makedirs(base, exist_ok=True)
    timeout = args.duration + 60

    cells = [(device, generation, column)
             for device in DEVICES for generation in device[1] for column in device[5]]
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = {pool.submit(run_cell, args.sim, d, g, c, args.duration, base, timeout):
                   (d[0], g, c) for d, g, c in cells}
        for future in concurrent.futures.as_completed(futures):
            results[futures[future]] = future.result()

    names = [c[0] for c in COLUMNS]
    width = max(len(d[0]) for d in DEVICES) + 4
    print(f"{'device':{width}} | " + " | ".join(f"{n:15}" for n in names))
    print("-" * (width + 18 * len(names)))
    failures = []
    for device in DEVICES:
        for generation in device[1]:
            row = []
            for column in names:
                key = (device[0], generation, column)
                if key not in results:
                    row.append(f"{'-':15}")
                    continue
                folder, verdict, notes, output = results[key]
                text = f"{verdict} {notes[0]}" if verdict in ("ok", "FAIL") else verdict
                row.append(f"{text:15}")
                if verdict != "ok":
                    failures.append((key, verdict, notes, folder, output))
            print(f"{device[0] + ' g' + str(generation):{width}} | " + " | ".join(row))
    print(f"\n{len(cells)} runs of {args.duration:g} s, faults mid-run at {MID_RUN_S:g} s; "
          f"'ran on' = running when stopped, 'ended N' = exit status N; '-' = does not apply")
    for (name, generation, column), verdict, notes, folder, output in failures:
        print(f"\n{verdict}: {name}, board {generation}, {column}: {'; '.join(notes)}")
        print(f"  folder {folder}")
        for line in output.splitlines()[-8:]:
            print(f"  | {line}")
    if not args.keep and not failures:
        shutil.rmtree(base, ignore_errors=True)
    print(f"\n{len(cells) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
