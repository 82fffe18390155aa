#!/usr/bin/env python3
"""Loop periods of one halvane-sim run, from the program's attitude log and the control pauses.

The attitude periods are the differences of consecutive time-column values (the column sums
the measured interval of every pass but the first, so the first pass is left out by
construction); lines that do not hold 33 fields, such as one cut off when the run stopped, are
skipped. The control periods come from the times at which the control pass's one pause began
and ended (halvane-sim --control-times): period = one begin to the next, pass time = end of a
pause to the next begin.

Prints one line of key=value figures, times in milliseconds.
"""
import sys

ATTITUDE_PERIOD_MS = 1000.0 / 130.0
CONTROL_PAUSE_MS = 9.5


def percentile(sorted_values, fraction):
    if not sorted_values:
        return float("nan")
    index = min(len(sorted_values) - 1, int(fraction * len(sorted_values)))
    return sorted_values[index]


def attitude_periods(path):
    times = []
    with open(path, encoding="ascii", errors="replace") as log:
        next(log, None)  # header
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 33 and line.endswith("\n"):
                times.append(float(fields[0]))
    return [(b - a) * 1000.0 for a, b in zip(times, times[1:])]


def control_periods(path):
    pauses = []
    with open(path, encoding="ascii") as f:
        for line in f:
            began, ended = line.split()
            pauses.append((int(began), int(ended)))
    periods = [(b[0] - a[0]) / 1000.0 for a, b in zip(pauses, pauses[1:])]
    passes = [(b[0] - a[1]) / 1000.0 for a, b in zip(pauses, pauses[1:])]
    return periods, passes, len(pauses)


def main():
    attitude_log, control_times = sys.argv[1], sys.argv[2]
    att = sorted(attitude_periods(attitude_log))
    ctl, passes, pause_count = control_periods(control_times)
    ctl_sorted = sorted(ctl)
    att_mean = sum(att) / len(att) if att else float("nan")
    rate = 1000.0 / att_mean if att else float("nan")
    pass_mean = sum(passes) / len(passes) if passes else float("nan")
    ctl_mean = sum(ctl) / len(ctl) if ctl else float("nan")
    ctl_p99 = percentile(ctl_sorted, 0.99)
    att_p99 = percentile(att, 0.99)
    rate_ok = abs(rate - 130.0) <= 0.005 * 130.0
    att_ok = att_p99 <= ATTITUDE_PERIOD_MS + 0.5
    ctl_ok = ctl_p99 <= CONTROL_PAUSE_MS + pass_mean + 0.5
    print(
        f"att_n={len(att)} att_rate={rate:.2f} att_mean={att_mean:.3f} "
        f"att_p50={percentile(att, 0.5):.3f} att_p99={att_p99:.3f} "
        f"att_max={att[-1] if att else float('nan'):.3f} "
        f"ctl_n={len(ctl)} ctl_mean={ctl_mean:.3f} ctl_p50={percentile(ctl_sorted, 0.5):.3f} "
        f"ctl_p99={ctl_p99:.3f} ctl_max={ctl_sorted[-1] if ctl else float('nan'):.3f} "
        f"pass_mean={pass_mean:.3f} pauses={pause_count} "
        f"rate_ok={int(rate_ok)} att_p99_ok={int(att_ok)} ctl_p99_ok={int(ctl_ok)}"
    )


if __name__ == "__main__":
    main()
