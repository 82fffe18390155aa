"""A verdict from the logs alone, for a run without halvane-sim's summary (a real flight from
the Pi): the two loops' rates, the outputs within the servos' range, the failsafe, and the
barometer. The limits are halvane-sim's own (sim/app/RunSummary.h), so a flight judged here
and a simulated one are judged alike; without the truth nothing is said of the estimate."""

ATTITUDE_RATE_PASS_HZ, ATTITUDE_RATE_WARN_HZ = 125.0, 110.0
ATTITUDE_P99_PASS_MS, ATTITUDE_P99_WARN_MS = 10.0, 20.0
CONTROL_RATE_PASS_HZ, CONTROL_RATE_WARN_HZ = 95.0, 80.0
SERVO_PASS_US, SERVO_WARN_US = (1000.0, 2000.0), (900.0, 2100.0)
# The control pass's inputs while it flies the failsafe: motor off, every other channel
# (the mode switch too) centred.
MOTOR_OFF_US, CENTRED_US = 1090.0, 1500.0
PLAUSIBLE_MBAR = (300.0, 1100.0)

PASS, WARN, FAIL = "pass", "warn", "fail"
ORDER = {PASS: 0, WARN: 1, FAIL: 2}


def at_least(value, pass_at, warn_at):
    return PASS if value >= pass_at else WARN if value >= warn_at else FAIL


def at_most(value, pass_at, warn_at):
    return PASS if value <= pass_at else WARN if value <= warn_at else FAIL


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))] if ordered else 0.0


def attitude_check(t):
    if len(t) < 2 or t[-1] <= t[0]:
        return FAIL, "attitude loop: fewer than two passes logged"
    periods = [(b - a) * 1000.0 for a, b in zip(t, t[1:])]
    rate, p99 = len(periods) / (t[-1] - t[0]), percentile(periods, 0.99)
    grade = max(at_least(rate, ATTITUDE_RATE_PASS_HZ, ATTITUDE_RATE_WARN_HZ),
                at_most(p99, ATTITUDE_P99_PASS_MS, ATTITUDE_P99_WARN_MS), key=ORDER.get)
    return grade, (f"attitude loop: {rate:.1f} Hz, period p99 {p99:.2f} ms (pass: "
                   f"{ATTITUDE_RATE_PASS_HZ:.0f} Hz and {ATTITUDE_P99_PASS_MS:.0f} ms or better; "
                   f"warn: {ATTITUDE_RATE_WARN_HZ:.0f} Hz, {ATTITUDE_P99_WARN_MS:.0f} ms)")


def control_check(times):
    # Lines before the attitude loop began carry no time of their own.
    t = [x for x in times if x > 0.0]
    if len(t) < 2 or t[-1] <= t[0]:
        return FAIL, "control loop: fewer than two timed passes logged"
    rate = (len(t) - 1) / (t[-1] - t[0])
    return (at_least(rate, CONTROL_RATE_PASS_HZ, CONTROL_RATE_WARN_HZ),
            f"control loop: {rate:.1f} Hz (pass: {CONTROL_RATE_PASS_HZ:.0f} Hz or more; warn: "
            f"{CONTROL_RATE_WARN_HZ:.0f} Hz)")


def outputs_check(control):
    grade, seen = PASS, []
    for name in ("out0", "out2", "out3"):
        values = control.column(name)
        low, high = min(values), max(values)
        g = max(at_least(low, SERVO_PASS_US[0], SERVO_WARN_US[0]),
                at_most(high, SERVO_PASS_US[1], SERVO_WARN_US[1]), key=ORDER.get)
        grade = max(grade, g, key=ORDER.get)
        seen.append(f"output {name[3:]} {low:.0f} to {high:.0f} µs")
    return grade, (f"outputs: {', '.join(seen)} (pass: {SERVO_PASS_US[0]:.0f} to "
                   f"{SERVO_PASS_US[1]:.0f} µs; warn: {SERVO_WARN_US[0]:.0f} to "
                   f"{SERVO_WARN_US[1]:.0f} µs)")


def failsafe_spans(control):
    t = control.column("tsum")
    inputs = [control.column(n) for n in ("rc2", "rc4", "rc0", "rc1", "rc3", "rc5")]
    spans, start = [], None
    for i, x in enumerate(t):
        on = inputs[0][i] == MOTOR_OFF_US and all(c[i] == CENTRED_US for c in inputs[1:])
        if on and start is None:
            start = x
        if not on and start is not None:
            spans.append((start, t[i - 1]))
            start = None
    if start is not None:
        spans.append((start, t[-1]))
    return spans


def failsafe_check(control):
    spans = failsafe_spans(control)
    if not spans:
        return PASS, "failsafe: never flown"
    shown = ", ".join(f"{a:.1f} to {b:.1f} s" for a, b in spans[:5])
    more = f" and {len(spans) - 5} more" if len(spans) > 5 else ""
    return WARN, f"failsafe flown (the RC signal was lost): {shown}{more}"


def barometer_check(pressure):
    low, high = PLAUSIBLE_MBAR
    bad = sum(1 for p in pressure if not low <= p <= high)
    share = bad / len(pressure) if len(pressure) else 1.0
    if bad == 0:
        return PASS, "barometer: every reading plausible"
    return (WARN if share < 0.5 else FAIL,
            f"barometer: {share:.0%} of the readings outside {low:.0f} to {high:.0f} mbar")


def from_logs(attitude, control):
    """(headline, [(grade, text)]) of the logs' own checks."""
    checks = [attitude_check(attitude.column("tsum")),
              barometer_check(attitude.column("pressure"))]
    if control is not None:
        checks += [control_check(control.column("tsum")), outputs_check(control),
                   failsafe_check(control)]
    else:
        checks.append((FAIL, "control loop: no control log"))
    worst = max((g for g, _ in checks), key=ORDER.get)
    counts = ", ".join(f"{sum(1 for g, _ in checks if g == k)} {k}" for k in (PASS, WARN, FAIL))
    return f"{worst.upper()} ({counts})", checks
