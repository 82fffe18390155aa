#!/bin/sh
''':'
if [ -x /usr/bin/python3 ]; then exec /usr/bin/python3 "$0" "$@"; fi
exec python3 "$0" "$@"
'''
"""halvane-ubx on the shared recordings, checked against what their SOURCES.md states and
against the files' own bytes, and on made-up streams: every kind of byte outside frames, the
same output whatever the read size, standard input, bad command lines and unreadable input,
garbage, and memory that does not grow with the input. The tool is the one HALVANE_UBX names
(run under HALVANE_UBX_EMULATOR, '|'-separated, in a cross build); the recordings are looked
for in HALVANE_TESTDATA/ubx and their tests skipped without them."""

import importlib.util
import os
import random
import re
import struct
import subprocess
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.realpath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
UBX = os.environ.get("HALVANE_UBX", os.path.join(REPO, "build", "default", "tools", "halvane-ubx"))
EMULATOR = [a for a in os.environ.get("HALVANE_UBX_EMULATOR", "").split("|") if a]
RECORDINGS = os.path.join(os.environ.get("HALVANE_TESTDATA",
                                         os.path.join(REPO, "..", "shared", "testdata")), "ubx")

FRAME = re.compile(r"^(\d+) (\S+) len=(\d+) checksum=(good|bad)(.*)$")
CUT = re.compile(r"^(\d+) (\S+) len=(\d+) cut short: (\d+) of (\d+) bytes, then "
                 r"(a frame|the end of the input)$")
TOO_LONG = re.compile(r"^(\d+) (\S+) len=(\d+) too long for the receiver's buffer, dropped "
                      r"\((checksum=good|checksum=bad|cut short: (\d+) of \d+ bytes)\)$")


def run(args, data=None, block=None, env=None):
    environment = dict(os.environ)
    environment.pop("HALVANE_UBX_BLOCK_SIZE", None)
    if block is not None:
        environment["HALVANE_UBX_BLOCK_SIZE"] = str(block)
    environment.update(env or {})
    return subprocess.run(EMULATOR + [UBX] + list(args), input=data, capture_output=True,
                          env=environment)


def corpus_script():
    """The UBX fuzz corpus's writer, whose frame builder the made-up streams use too."""
    path = os.path.join(REPO, "tests", "fuzz", "make-ubx-corpus.py")
    spec = importlib.util.spec_from_file_location("make_ubx_corpus", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


CORPUS = corpus_script()
checksum, frame = CORPUS.checksum, CORPUS.frame


def nmea(body):
    total = 0
    for c in body.encode():
        total ^= c
    return ("$%s*%02X\r\n" % (body, total)).encode()


class Decoded:
    """halvane-ubx's output taken apart: frame lines, cut-short and too-long lines, summary."""

    def __init__(self, done):
        self.status = done.returncode
        self.stderr = done.stderr.decode()
        self.text = done.stdout.decode()
        self.frames, self.cut, self.too_long = [], [], []
        lines = self.text.splitlines()
        summary = lines.index("summary") if "summary" in lines else len(lines)
        for line in lines[:summary]:
            m = FRAME.match(line) or CUT.match(line) or TOO_LONG.match(line)
            if m is None:
                raise AssertionError("line of no known form: %r" % line)
            entry = (int(m.group(1)), m.group(2), int(m.group(3)))
            if m.re is FRAME:
                self.frames.append(entry + (m.group(4) == "good", m.group(5)))
            elif m.re is CUT:
                self.cut.append(entry + (int(m.group(4)), m.group(6) == "the end of the input"))
            else:
                self.too_long.append(entry + (m.group(4),))
        self.summary = "\n".join(lines[summary:])

    def figure(self, pattern):
        m = re.search(pattern, self.summary, re.M)
        if m is None:
            raise AssertionError("no %r in the summary:\n%s" % (pattern, self.summary))
        return tuple(int(g) for g in m.groups())

    def outside(self):
        """idle, NMEA bytes, sentences, too-long bytes, frames, cut-short bytes, frames, other."""
        return (self.figure(r"^  idle (\d+)$") + self.figure(r"^  NMEA (\d+) in (\d+) sentences$")
                + self.figure(r"^  too long (\d+) in (\d+) frames$")
                + self.figure(r"^  cut short (\d+) in (\d+) frames$")
                + self.figure(r"^  other (\d+)$"))


def decode(args, **kw):
    return Decoded(run(args, **kw))


class Accounting:
    def assert_every_byte_once(self, out, data):
        """Lines in stream order without overlap, each frame line's checksum verdict the one its
        bytes in data give, and every byte counted once: in a frame or outside."""
        pieces = [(o, o + n + 8) for o, _, n, _, _ in out.frames]
        pieces += [(o, o + present) for o, _, _, present, _ in out.cut]
        for o, _, n, how in out.too_long:
            present = int(re.search(r"(\d+) of", how).group(1)) if "cut" in how else n + 8
            pieces.append((o, o + present))
        pieces.sort()
        for (_, end), (start, _) in zip(pieces, pieces[1:]):
            self.assertLessEqual(end, start)
        for o, name, n, good, _ in out.frames:
            whole = data[o:o + n + 8]
            self.assertEqual(whole[:2], b"\xb5\x62", o)
            self.assertEqual(struct.unpack("<H", whole[4:6])[0], n, o)
            self.assertEqual(checksum(whole[2:-2]) == whole[-2:], good, o)
        frames, frame_bytes, sound, bad = out.figure(
            r"^frames (\d+) \((\d+) bytes\): (\d+) sound, (\d+) bad checksum$")
        self.assertEqual((frames, sound, bad),
                         (len(out.frames), sum(f[3] for f in out.frames),
                          sum(not f[3] for f in out.frames)))
        self.assertEqual(frame_bytes, sum(f[2] + 8 for f in out.frames))
        self.assertEqual(out.figure(r"^bytes (\d+)$"), (len(data),))
        idle, nmea_bytes, _, too_long, _, cut, _, other = out.outside()
        self.assertEqual(out.figure(r"^outside frames (\d+) bytes$"),
                         (idle + nmea_bytes + too_long + cut + other,))
        self.assertEqual(frame_bytes + idle + nmea_bytes + too_long + cut + other, len(data))
        self.assertEqual(cut, sum(c[3] for c in out.cut))


def recording(name):
    path = os.path.join(RECORDINGS, name)
    if not os.path.isfile(path):
        raise unittest.SkipTest("no recording %s" % path)
    with open(path, "rb") as f:
        return path, f.read()


class RecordedStreams(Accounting, unittest.TestCase):
    """The facts SOURCES.md gives for each capture, which nobody here wrote."""

    def decoded(self, name):
        path, data = recording(name)
        out = decode([path])
        self.assertEqual(out.status, 0, out.stderr)
        self.assert_every_byte_once(out, data)
        return out, data

    def test_mixed_holds_300_frames_and_8_nmea_sentences(self):
        out, _ = self.decoded("pygpsdata-MIXED.log")
        self.assertEqual(len(out.frames), 300)
        self.assertTrue(all(f[3] for f in out.frames))
        idle, nmea_bytes, sentences, too_long, _, cut, _, other = out.outside()
        self.assertEqual(sentences, 8)
        self.assertEqual((idle, too_long, cut, other), (0, 0, 0, 0))

    def test_all_holds_103_frames_back_to_back_one_too_long_for_the_buffer(self):
        out, data = self.decoded("pygpsdata-ALL.log")
        # The RXM-SVSI's 1148-byte payload does not fit the receiver's 1024-byte buffer: the
        # link drops it, the tool says so, checks it whole and goes on with the next frame.
        self.assertEqual(out.too_long, [(7079, "RXM-SVSI", 1148, "checksum=good")])
        self.assertEqual(len(out.frames), 102)
        self.assertTrue(all(f[3] for f in out.frames))
        starts = sorted([f[0] for f in out.frames] + [7079])
        ends = sorted([f[0] + f[2] + 8 for f in out.frames] + [7079 + 1156])
        self.assertEqual(starts, [0] + ends[:-1])
        self.assertEqual(ends[-1], len(data))
        self.assertEqual(out.outside(), (0, 0, 0, 1156, 1, 0, 0, 0))

    def test_badck2_one_corrupt_nav_sat_and_decoding_goes_on_at_1290(self):
        out, _ = self.decoded("pygpsdata-BADCK2.log")
        bad = [f[:3] for f in out.frames if not f[3]]
        # Its payload holds a second sync at 765, but no sound frame begins there: the frame
        # is taken whole, as the receiver link takes it.
        self.assertEqual(bad, [(758, "NAV-SAT", 524)])
        self.assertEqual(sum(f[3] for f in out.frames), 25)
        self.assertTrue(all(f[1].startswith("NAV-") for f in out.frames))
        self.assertEqual([f[0] for f in out.frames if f[0] > 758][0], 1290)
        self.assertEqual(out.outside(), (0,) * 8)

    def test_m8t_text_then_151_epochs_with_gpsfix_5_ending_mid_nav_sat(self):
        out, data = self.decoded("u-blox-m8t-time.log")
        self.assertEqual(out.frames[0][0], 594)
        self.assertEqual(out.outside()[-1], 594)
        self.assertTrue(all(f[3] for f in out.frames))
        status = [f for f in out.frames if f[1] == "NAV-STATUS"]
        self.assertEqual(len(status), 151)
        self.assertTrue(all(" gpsFix=5 (time only) " in f[4] for f in status), status[0])
        positions = [f for f in out.frames if f[1] == "NAV-POSLLH"]
        self.assertEqual(len(positions), 151)
        # The values against the payload's own fields, read here from the file.
        field = re.compile(r"(\w+)=(-?[\d.]+)")
        for o, _, _, _, values in positions:
            v = dict((k, float(x)) for k, x in field.findall(values))
            itow, lon, lat, height, hmsl, hacc, vacc = struct.unpack("<IiiiiII",
                                                                     data[o + 6:o + 34])
            self.assertEqual(v["iTOW"], itow)
            self.assertAlmostEqual(v["lat"], lat * 1e-7, places=7)
            self.assertAlmostEqual(v["lon"], lon * 1e-7, places=7)
            for name, mm in (("height", height), ("hMSL", hmsl), ("hAcc", hacc),
                             ("vAcc", vacc)):
                self.assertAlmostEqual(v[name], mm * 1e-3, places=3)
        itows = [float(re.search(r"iTOW=(\d+)", f[4]).group(1)) for f in positions]
        self.assertEqual({b - a for a, b in zip(itows, itows[1:])}, {1000.0})
        self.assertEqual(out.cut, [(71404, "NAV-SAT", 224, 21, True)])

    def test_6p_raw_frames_cut_short(self):
        out, _ = self.decoded("6P-raw-PPP.ubx")
        # 26 cut in mid-stream, the next frame's sync inside them, and one by the end of the
        # file. 25 of the 26 have that next sync inside their declared length and a sound frame
        # after it; the one at 40226 is followed by 392 - 328 loose bytes instead, so it can only
        # be reported as what it looks like, a frame whose checksum fails.
        self.assertEqual({c[1] for c in out.cut}, {"RXM-RAW"})
        self.assertEqual(len(out.cut), 26)
        self.assertEqual([c[4] for c in out.cut], [False] * 25 + [True])
        self.assertTrue({c[3] for c in out.cut[:-1]} <= {128, 256, 320, 392})
        starts = {f[0] for f in out.frames}
        for o, _, _, present, _ in out.cut[:-1]:
            self.assertIn(o + present, starts)
        self.assertEqual([f[:3] for f in out.frames if not f[3]], [(40226, "RXM-RAW", 320)])
        self.assertEqual(out.outside()[-1] + out.outside()[0], 64)


class MadeUpStreams(Accounting, unittest.TestCase):
    POSLLH = frame(0x01, 0x02, struct.pack("<IiiiiII", 360000000, 1500000000, -338000000,
                                           -12345, 678, 4294967295, 2500))
    STATUS = frame(0x01, 0x03, bytes(4) + bytes([3, 0x0D]) + bytes(10))
    ACK = frame(0x05, 0x01, bytes([0x06, 0x01]))
    UNNAMED = frame(0x21, 0x01, b"\x01\x02\x03")
    TOO_LONG = frame(0x02, 0x20, bytes(range(256)) * 4 + bytes(100))
    CUT = frame(0x02, 0x10, bytes(100))[:40]

    @classmethod
    def stream(cls):
        """Every kind of outside byte between frames, and frames of every outcome."""
        corrupt = bytearray(cls.POSLLH)
        corrupt[10] ^= 0x40
        inner_bad = bytearray(frame(0x01, 0x35, b"\x00\x11" + cls.UNNAMED[:-1] + bytes(20)))
        inner_bad[-1] ^= 1
        return b"".join([
            b"\xff" * 50, cls.POSLLH, nmea("GNTXT,01,01,02,u-blox AG"), cls.STATUS,
            b"$GNTXT,01,01,02,checksum wrong*00\r\n", cls.ACK, b"some text\n\xb5\x00",
            cls.TOO_LONG, cls.UNNAMED, bytes(corrupt), cls.CUT, cls.STATUS,
            bytes(inner_bad), cls.ACK, cls.CUT])

    def test_each_kind_of_frame_and_of_outside_byte(self):
        data = self.stream()
        out = decode(["-"], data=data)
        self.assertEqual(out.status, 0, out.stderr)
        self.assert_every_byte_once(out, data)
        names = [(f[1], f[3]) for f in out.frames]
        self.assertEqual(names, [("NAV-POSLLH", True), ("NAV-STATUS", True), ("ACK-ACK", True),
                                 ("0x21-0x01", True), ("NAV-POSLLH", False),
                                 ("NAV-STATUS", True), ("NAV-SAT", False), ("ACK-ACK", True)])
        self.assertEqual(out.frames[0][4],
                         " iTOW=360000000ms lat=-33.8000000deg lon=150.0000000deg "
                         "height=-12.345m hMSL=0.678m hAcc=4294967.295m vAcc=2.500m")
        self.assertEqual(out.frames[1][4],
                         " gpsFix=3 (3D fix) flags=0x0d (gpsFixOk wknSet towSet)")
        self.assertEqual(out.too_long, [(out.too_long[0][0], "RXM-SVSI", 1124, "checksum=good")])
        # The frame cut short by the sync of a sound one, and the one the input cuts short.
        self.assertEqual([c[1:] for c in out.cut], [("RXM-RAW", 100, 40, False),
                                                    ("RXM-RAW", 100, 40, True)])
        idle, nmea_bytes, sentences, too_long, too_long_frames, _, cut_frames, other = \
            out.outside()
        self.assertEqual((idle, sentences, too_long, too_long_frames, cut_frames),
                         (50, 1, len(self.TOO_LONG), 1, 2))
        self.assertEqual(nmea_bytes, len(nmea("GNTXT,01,01,02,u-blox AG")))
        self.assertEqual(other, len(b"$GNTXT,01,01,02,checksum wrong*00\r\n") +
                         len(b"some text\n\xb5\x00"))
        self.assertIn("  NAV-POSLLH: 1 sound, 1 bad checksum, 0 cut short, 0 too long",
                      out.summary)
        # A header the input ends in before its length is no frame yet.
        out = decode(["-"], data=self.ACK + b"\xb5\x62\x01")
        self.assertEqual((len(out.frames), out.cut, out.outside()[-1]), (1, [], 3))

    def test_same_output_whatever_the_read_size_and_from_standard_input(self):
        cases = [("made up", self.stream())]
        for name in ("pygpsdata-ALL.log", "pygpsdata-BADCK2.log", "6P-raw-PPP.ubx"):
            try:
                cases.append((name, recording(name)[1]))
            except unittest.SkipTest:
                pass
        random.seed(7)
        cases.append(("garbage with frames", bytes(random.getrandbits(8) for _ in range(20000))
                      + self.POSLLH + b"\xb5\x62" + self.TOO_LONG))
        with tempfile.TemporaryDirectory() as folder:
            for name, data in cases:
                path = os.path.join(folder, "stream")
                with open(path, "wb") as f:
                    f.write(data)
                whole = run([path])
                self.assertEqual(whole.returncode, 0, name)
                for block in (1, 7, 1023, 4096):
                    with self.subTest(stream=name, block=block):
                        self.assertEqual(run([path], block=block).stdout, whole.stdout)
                self.assertEqual(run(["-"], data=data, block=5).stdout, whole.stdout, name)

    def test_garbage_decodes_to_the_end(self):
        random.seed(11)
        pieces = [self.POSLLH, self.STATUS, self.TOO_LONG, self.CUT, b"\xb5\x62", b"$GP",
                  b"\xff" * 9, b"\r\n"]
        for trial in range(4):
            data = bytearray()
            while len(data) < 30000:
                if random.random() < 0.3:
                    piece = bytearray(random.choice(pieces))
                    if piece and random.random() < 0.3:
                        piece[random.randrange(len(piece))] ^= 1 << random.randrange(8)
                    data += piece
                else:
                    data += bytes(random.getrandbits(8) for _ in range(random.randrange(40)))
            with self.subTest(trial=trial):
                out = decode(["-"], data=bytes(data), block=random.choice([1, 3, 64, 65536]))
                self.assertEqual(out.status, 0, out.stderr)
                self.assert_every_byte_once(out, bytes(data))

    def test_only_and_summary_leave_the_summary_as_it_is(self):
        data = self.stream()
        full = decode(["-"], data=data)
        only = decode(["--only", "NAV-STATUS,0x21-0x01", "-"], data=data)
        self.assertEqual([f[1] for f in only.frames], ["NAV-STATUS", "0x21-0x01", "NAV-STATUS"])
        self.assertEqual((only.cut, only.too_long), ([], []))
        summary = decode(["--summary", "-"], data=data)
        self.assertEqual((summary.frames, summary.cut, summary.too_long), ([], [], []))
        self.assertEqual(only.summary, full.summary)
        self.assertEqual(summary.summary, full.summary)

    def test_memory_does_not_grow_with_the_input(self):
        if not os.path.exists("/proc/self/status"):
            self.skipTest("no /proc to read a peak from")
        piece = self.stream() + bytes(random.Random(3).getrandbits(8) for _ in range(3000))
        megabyte = memoryview((piece * ((1 << 20) // len(piece) + 1))[:1 << 20])

        def peak(megabytes):
            """The tool's peak resident size in kB once it has been fed that much; read before
            its input ends, while it still runs."""
            child = subprocess.Popen(EMULATOR + [UBX, "--summary", "-"], stdin=subprocess.PIPE,
                                     stdout=subprocess.DEVNULL)
            for _ in range(megabytes):
                child.stdin.write(megabyte)
            child.stdin.flush()
            with open("/proc/%d/status" % child.pid) as f:
                kb = int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))
            child.stdin.close()
            self.assertEqual(child.wait(), 0)
            return kb

        small, large = peak(1), peak(48)
        self.assertLess(large - small, 1024, (small, large))


class BadInput(unittest.TestCase):
    def test_each_gives_its_status_and_one_clear_line(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "no-such.ubx")
            stream = os.path.join(folder, "stream.ubx")
            with open(stream, "wb") as f:
                f.write(MadeUpStreams.POSLLH)
            cases = [
                ([missing], {}, 1, "cannot open %s: No such file or directory" % missing),
                ([folder], {}, 1, "cannot read %s: Is a directory" % folder),
                ([], {}, 2, "no input"),
                (["--frobnicate", stream], {}, 2, "unknown option '--frobnicate'"),
                ([stream, stream], {}, 2, "one input at a time"),
                (["--only", "NAV-NOPE", stream], {}, 2, "no message is called 'NAV-NOPE'"),
                (["--only", "", stream], {}, 2, "no message is called ''"),
                ([stream, "--only"], {}, 2, "--only needs a list of messages"),
                ([stream], {"HALVANE_UBX_BLOCK_SIZE": "0"}, 2, "HALVANE_UBX_BLOCK_SIZE is"),
                ([stream], {"HALVANE_UBX_BLOCK_SIZE": "-4"}, 2, "HALVANE_UBX_BLOCK_SIZE is"),
            ]
            for args, env, status, message in cases:
                with self.subTest(args=args, env=env):
                    done = run(args, env=env)
                    self.assertEqual(done.returncode, status, done.stderr)
                    first = done.stderr.decode().splitlines()[0]
                    self.assertTrue(first.startswith("halvane-ubx: "), first)
                    self.assertIn(message, first)
                    if status == 1:
                        self.assertEqual(done.stdout, b"")
                        self.assertEqual(len(done.stderr.decode().splitlines()), 1)
                    else:
                        self.assertIn("Usage: halvane-ubx", done.stderr.decode())

            helped = run(["--help"])
            self.assertEqual((helped.returncode, helped.stderr), (0, b""))
            self.assertIn(b"Usage: halvane-ubx", helped.stdout)

            if os.path.exists("/dev/full"):
                with open("/dev/full", "w") as full:
                    done = subprocess.run(EMULATOR + [UBX, stream], stdout=full,
                                          stderr=subprocess.PIPE)
                self.assertEqual(done.returncode, 1)
                self.assertIn(b"cannot write the standard output", done.stderr)


class NothingToUse(unittest.TestCase):
    def test_an_input_without_a_sound_frame_is_status_one_with_its_line(self):
        corrupt = bytearray(MadeUpStreams.POSLLH)
        corrupt[-1] ^= 0xFF
        # (what, bytes): each read to its end, its summary printed, and nothing in it to use.
        cases = [("nothing", b""), ("an idle receiver", b"\xff" * 600),
                 ("NMEA only", b"$GPGGA,,,,,,0,,,,,,,,*66\r\n" * 4),
                 ("one frame with a bad checksum", bytes(corrupt))]
        for what, data in cases:
            with self.subTest(what):
                done = run(["-"], data=data)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertEqual(done.stderr.decode(),
                                 "halvane-ubx: standard input: no frame with a sound checksum in "
                                 f"{len(data)} bytes\n")
                self.assertIn(b"frames 0" if what != "one frame with a bad checksum"
                              else b"0 sound, 1 bad checksum", done.stdout)


if __name__ == "__main__":
    unittest.main()
