#!/usr/bin/env python3
"""The figures of one scripts/bench.sh run beside their references and peers, as ratios.

Reads the Google Benchmark JSON files (medians) and the instruction counts that bench.sh left
in its output folder, and prints one table per subject. Peers that cannot be built here are
quoted with the figures and the feeding of the measurement that produced them; they are
compared through their ratio to the byte-wise checksum of that same measurement (a Fletcher
loop over every byte of the stream: the speed of summing each byte once, which scan() passes
on streams with many idle bytes because it skips them), since absolute speeds of two runs on
different machines (or loads) do not compare.

    scripts/lib/bench_summary.py OUTPUT_DIR
"""
import json
import os
import sys

IDLE = (0, 50, 90)

# Measured outside the repository in one run: pinned to one core, gcc -O2, medians of 45,
# fed the same synthetic stream as bench/ubx_bench.cpp (NAV-POSLLH and NAV-STATUS frames
# alternating, runs of 0xFF making 0 / 50 / 90 % of the bytes idle). MB/s.
UBX_PEER_RUN_CHECKSUM = (2546, 2521, 2438)
UBX_PEERS = (
    ("ubxlib decoder (u-blox), buffer fed whole", (967, 858, 754)),
    ("PX4 GPS driver UBX parser, byte by byte", (140, 174, 222)),
    ("Halvane update() in that run", (393, 559, 1078)),
)
# The estimator step in that run, ns: the reference Mahony filters and x-io Fusion, each fed
# its samples from memory.
AHRS_PEERS_NS = (31.6, 34.5)

# Targets.
UBX_MOST_TIMES_CHECKSUM = 3.0
ATTITUDE_LINE_MOST_NS = 2000.0
CONTROL_LINE_MOST_NS = 300.0
ATTITUDE_PASS_MOST_INSTRUCTIONS = 35000
AHRS_MOST_SHARE = 0.85


def medians(path):
    """name -> (time in ns, bytes per second or None) of every median entry."""
    out = {}
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except (OSError, ValueError):
        return out
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
    for b in data.get("benchmarks", []):
        if b.get("aggregate_name", "median") != "median" and b.get("run_type") == "aggregate":
            continue
        name = b["name"]
        if name.endswith("_median"):
            name = name[: -len("_median")]
        elif b.get("run_type") == "aggregate":
            continue
        out[name] = (b["real_time"] * scale.get(b.get("time_unit", "ns"), 1.0),
                     b.get("bytes_per_second"))
    return out


def instructions(path):
    out = {}
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                key, _, value = line.strip().partition("=")
                if value:
                    out[key] = float(value)
    except OSError:
        pass
    return out


def fmt(value, digits=0):
    return "-" if value is None else f"{value:,.{digits}f}".replace(",", " ")


def verdict(ok):
    return "met" if ok else "NOT MET"


def ubx(results):
    def mbs(name, idle):
        entry = results.get(f"{name}/idle_percent:{idle}")
        return None if entry is None or entry[1] is None else entry[1] / 1e6

    buffered = [mbs("BM_BufferScanAndDecode", i) for i in IDLE]
    bytewise = [mbs("BM_ScanAndDecode", i) for i in IDLE]
    # The byte-wise checksum: a Fletcher loop over every byte, idle ones too. No bound: scan()
    # skips idle bytes, so it passes the loop where many are idle.
    checksum = [mbs("BM_BytewiseChecksum", i) for i in IDLE]
    if None in buffered or None in checksum:
        print("UBX: no figures (ubx_bench did not run)")
        return
    print("UBX framing and decoding, MB/s (bench/ubx_bench.cpp)   0 % idle   50 %      90 %")
    print(f"  buffer path, scan()                            {fmt(buffered[0]):>9} {fmt(buffered[1]):>9} {fmt(buffered[2]):>9}")
    print(f"  byte path, update()                            {fmt(bytewise[0]):>9} {fmt(bytewise[1]):>9} {fmt(bytewise[2]):>9}")
    print(f"  byte-wise checksum over every byte             {fmt(checksum[0]):>9} {fmt(checksum[1]):>9} {fmt(checksum[2]):>9}")
    share = [b / f for b, f in zip(buffered, checksum)]
    print(f"  buffer path / byte-wise checksum               {share[0]:>9.2f} {share[1]:>9.2f} {share[2]:>9.2f}")
    print(f"  checksum / buffer path (target <= {UBX_MOST_TIMES_CHECKSUM:.0f} at 0 %)     "
          f"{checksum[0] / buffered[0]:>9.2f} {checksum[1] / buffered[1]:>9.2f} {checksum[2] / buffered[2]:>9.2f}"
          f"   {verdict(checksum[0] / buffered[0] <= UBX_MOST_TIMES_CHECKSUM)}")
    print("  quoted peers, MB/s and / their run's byte-wise checksum "
          f"({UBX_PEER_RUN_CHECKSUM[0]} / {UBX_PEER_RUN_CHECKSUM[1]} / {UBX_PEER_RUN_CHECKSUM[2]} MB/s):")
    for label, figures in UBX_PEERS:
        ratios = [p / f for p, f in zip(figures, UBX_PEER_RUN_CHECKSUM)]
        print(f"    {label:<44} " + " ".join(f"{p:>4} {r:.2f}" for p, r in zip(figures, ratios)))
    lib = [p / f for p, f in zip(UBX_PEERS[0][1], UBX_PEER_RUN_CHECKSUM)]
    ahead = all(s > l for s, l in zip(share, lib))
    print("  buffer path against ubxlib (ratio to checksum) " +
          " ".join(f"{s / l:>8.2f}x" for s, l in zip(share, lib)) + f"   ahead: {verdict(ahead)}")
    scaled = [s * f for s, f in zip(share, UBX_PEER_RUN_CHECKSUM)]
    print("  buffer path at that run's checksum (MB/s)      " +
          " ".join(f"{fmt(v):>9}" for v in scaled))
    # The target in absolute terms: this run's buffer path against ubxlib's quoted MB/s, at
    # every idle level. A loaded machine can miss it where the ratio above still holds.
    quoted = UBX_PEERS[0][1]
    faster = [b / q for b, q in zip(buffered, quoted)]
    print("  buffer path / ubxlib's quoted MB/s             " +
          " ".join(f"{f:>8.2f}x" for f in faster))
    print(f"  ahead of ubxlib's {quoted[0]} / {quoted[1]} / {quoted[2]} MB/s          " +
          " ".join(f"{verdict(f > 1.0):>9}" for f in faster) +
          f"   every level: {verdict(all(f > 1.0 for f in faster))}")


def log_lines(results):
    rows = (("LogLineFormatter alone", "Formatter"),
            ("program: formatter + LogStream on the stub", "Program"),
            ("before: iostream insertions + LogStream", "Iostream"),
            ("std::to_chars alone", "ToChars"),
            ("snprintf alone", "Snprintf"))
    # Each way on one line repeated (which the branch predictors learn) and on varied flight
    # lines in turn.
    def figures(line, suffix):
        return {k: results.get(f"BM_{line}_{k}{suffix}") for _, k in rows}
    table = {(line, suffix): figures(line, suffix)
             for line in ("AttitudeLine", "ControlLine") for suffix in ("", "_Varied")}
    if any(t["Formatter"] is None for t in table.values()):
        print("Log lines: no figures (loglines_bench did not run)")
        return
    print("Log lines, ns per line (bench/loglines_bench.cpp)   attitude: repeated   varied"
          "   control: repeated   varied")
    for label, key in rows:
        cells = []
        for line in ("AttitudeLine", "ControlLine"):
            for suffix in ("", "_Varied"):
                entry = table[(line, suffix)][key]
                cells.append(fmt(entry[0] if entry else None, 0 if line == "AttitudeLine" else 1))
        print(f"  {label:<46} {cells[0]:>9} {cells[1]:>9} {cells[2]:>19} {cells[3]:>8}")
    for label, key in (("iostream before", "Iostream"), ("std::to_chars", "ToChars"),
                       ("snprintf", "Snprintf")):
        ratios = [table[(line, suffix)][key][0] / table[(line, suffix)]["Formatter"][0]
                  for line in ("AttitudeLine", "ControlLine") for suffix in ("", "_Varied")]
        print(f"  {label} / formatter{'':<{34 - len(label)}} {ratios[0]:>9.2f} {ratios[1]:>9.2f} "
              f"{ratios[2]:>19.2f} {ratios[3]:>8.2f}")
    for line in ("AttitudeLine", "ControlLine"):
        repeated = table[(line, "")]["Formatter"][0]
        varied = table[(line, "_Varied")]["Formatter"][0]
        print(f"  {line}: varied / repeated, formatter {'':<18} {varied / repeated:.2f}")
    a = max(table[("AttitudeLine", s)]["Formatter"][0] for s in ("", "_Varied"))
    c = max(table[("ControlLine", s)]["Formatter"][0] for s in ("", "_Varied"))
    print(f"  targets, repeated and varied: attitude <= {ATTITUDE_LINE_MOST_NS:.0f} ns "
          f"{verdict(a <= ATTITUDE_LINE_MOST_NS)}, control <= {CONTROL_LINE_MOST_NS:.0f} ns "
          f"{verdict(c <= CONTROL_LINE_MOST_NS)}")


def passes(counts, results):
    att = counts.get("attitude_pass_stub")
    ctl = counts.get("control_pass_stub")
    print("Whole passes on the stub kernel (bench/passes_bench.cpp)  attitude   control")
    t_att = results.get("BM_AttitudePass_Stub")
    t_ctl = results.get("BM_ControlPass_Stub")
    print(f"  time, ns {'':<46} {fmt(t_att[0] if t_att else None):>9} {fmt(t_ctl[0] if t_ctl else None):>9}")
    print(f"  instructions (callgrind) {'':<30} {fmt(att):>9} {fmt(ctl):>9}")
    if att is not None:
        print(f"  target: attitude <= {ATTITUDE_PASS_MOST_INSTRUCTIONS} instructions {'':<13} "
              f"{verdict(att <= ATTITUDE_PASS_MOST_INSTRUCTIONS):>9}"
              f"   ({att / ATTITUDE_PASS_MOST_INSTRUCTIONS:.2f} of it)")


def estimator(results, counts):
    ahrs = results.get("BM_AhrsUpdateIMU")
    stand = results.get("BM_SensorStandIns")
    textbook = results.get("BM_MahonyWithStandIns")
    inlined = results.get("BM_MahonyBaseline")
    base_call = results.get("BM_MahonyBaselineOutOfLine")
    if not (ahrs and stand and textbook and inlined):
        print("Estimator: no figures (ahrs_bench did not run)")
        return
    # Both sides measured the same way: whole step against whole step, each reading the same
    # two stand-in sensors with the same calls, and own share against own share, each less
    # the same stand-ins.
    whole = ahrs[0] / textbook[0]
    own = ahrs[0] - stand[0]
    textbook_own = textbook[0] - stand[0]
    share = own / textbook_own
    print("Estimator step (bench/ahrs_bench.cpp), both fed by the same stand-ins   ns   / textbook")
    print(f"  whole step: updateIMU with its stand-ins {'':<11} {ahrs[0]:>7.1f}   {whole:>7.2f}")
    print(f"  whole step: textbook Mahony with the same stand-ins {textbook[0]:>7.1f}")
    print(f"  stand-ins alone {'':<36} {stand[0]:>7.1f}")
    print(f"  own share: updateIMU less its stand-ins {'':<12} {own:>7.1f}   {share:>7.2f}")
    print(f"  own share: textbook less the same stand-ins {'':<8} {textbook_own:>7.1f}")
    array = inlined
    print(f"  textbook fed from an array, inlined into the loop {'':<2} {inlined[0]:>7.1f}")
    if base_call:
        print(f"  textbook fed from an array, one call a step {'':<8} {base_call[0]:>7.1f}")
        if base_call[0] < array[0]:
            array = base_call
    # The quoted peers were fed from memory, as the textbook's array form is: they meet this
    # step through the textbook, whole step against whole step (a difference of two timings
    # on a loaded machine is the less steady figure).
    through = [whole * array[0] / peer for peer in AHRS_PEERS_NS]
    print(f"  quoted peers, fed from memory: reference Mahony filters, x-io Fusion "
          f"{AHRS_PEERS_NS[0]} to {AHRS_PEERS_NS[1]} ns")
    print(f"  updateIMU / peers through the textbook's array form {'':<0} "
          f"{min(through):.2f} to {max(through):.2f}")
    print(f"  target: own share <= {AHRS_MOST_SHARE} of the textbook's own share {'':<6} "
          f"{verdict(share <= AHRS_MOST_SHARE)}")
    if all(k in counts for k in ("ahrs_step", "standins_step", "textbook_standins_step")):
        print(f"  instructions: whole step {counts['ahrs_step']:.0f} against "
              f"{counts['textbook_standins_step']:.0f}; own share "
              f"{counts['ahrs_step'] - counts['standins_step']:.0f} against "
              f"{counts['textbook_standins_step'] - counts['standins_step']:.0f}")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "build/bench-results"
    results = {}
    for name in sorted(os.listdir(out)):
        if name.endswith(".json"):
            results.update(medians(os.path.join(out, name)))
    counts = instructions(os.path.join(out, "instructions.txt"))
    for part in (lambda: ubx(results), lambda: log_lines(results),
                 lambda: passes(counts, results), lambda: estimator(results, counts)):
        part()
        print()


if __name__ == "__main__":
    main()
