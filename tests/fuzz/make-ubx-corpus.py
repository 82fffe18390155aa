#!/usr/bin/env python3
"""Writes the seed corpus of the UBX fuzz target: sound frames of the kinds the receiver
sends, and streams that reach the scanner's corners (idle runs, restarts, the longest frame,
frames too long to fit, bad checksums, NMEA between frames). Run from anywhere; the files go
to corpus/ubx beside this script."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "corpus", "ubx")


def checksum(body):
    a = b = 0
    for byte in body:
        a = (a + byte) & 0xFF
        b = (b + a) & 0xFF
    return bytes([a, b])


def frame(cls, msg_id, payload):
    body = bytes([cls, msg_id]) + struct.pack("<H", len(payload)) + payload
    return b"\xb5\x62" + body + checksum(body)


def posllh(itow, lon, lat, height, hmsl, hacc, vacc):
    return frame(0x01, 0x02, struct.pack("<IiiiiII", itow, lon, lat, height, hmsl, hacc, vacc))


def status(itow, fix, flags):
    return frame(0x01, 0x03, struct.pack("<IBBBBII", itow, fix, flags, 0, 0, 30000, 123456))


def ack(cls, msg_id):
    return frame(0x05, 0x01, bytes([cls, msg_id]))


def bad(raw):
    return raw[:-1] + bytes([raw[-1] ^ 0x5A])


IDLE = b"\xff" * 40
POS = posllh(345600000, 1500000000, -338000000, 61234, 45678, 2500, 4000)
POS_EXTREME = posllh(0xFFFFFFFF, -2**31, 2**31 - 1, -1, 0, 0xFFFFFFFF, 0)
STAT = status(345600000, 3, 0xDD)
NMEA = b"$GNTXT,01,01,02,u-blox AG - www.u-blox.com*4E\r\n"

SEEDS = {
    "nav-posllh": POS,
    "nav-posllh-extremes": POS_EXTREME,
    "nav-status": STAT,
    "ack-ack": ack(0x06, 0x01),
    "cfg-msg-posllh": bytes.fromhex("b56206010300010201" "0e47"),
    "cfg-rate": bytes.fromhex("b56206080600640001000100" "7a12"),
    "zero-length-payload": frame(0x0A, 0x04, b""),
    "status-then-posllh": STAT + b"\xff" * 7 + POS,
    "idle-runs-between": IDLE + STAT + IDLE + POS + IDLE,
    "repeated-sync": b"\xb5\xb5\xb5" + POS[1:],
    "bad-checksum-then-good": bad(POS) + POS,
    "nmea-between": NMEA + POS + NMEA + STAT,
    "short-posllh": frame(0x01, 0x02, bytes(27)),
    "short-status": frame(0x01, 0x03, bytes(5)),
    "other-nav": frame(0x01, 0x04, bytes(range(18))) + POS,
    "longest-frame": frame(0x02, 0x10, bytes((i * 7) & 0xFF for i in range(1015))),
    "too-long-then-posllh": frame(0x02, 0x10, bytes(1016)) + POS,
    "length-ffff": b"\xb5\x62\x02\x10\xff\xff" + bytes(1100) + POS,
    "cut-frame": POS[:20] + STAT,
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
