"""The ULog file format, written: the header, the definitions (flag bits, formats, information,
parameters) and the data section (subscriptions, data, logged strings). Little-endian, fields
packed in the order given, strings without a terminating NUL."""

import math
import struct

MAGIC = b"ULog\x01\x12\x35"
VERSION = 1
# Message type letters.
FLAG_BITS, FORMAT, INFO, PARAMETER = b"B", b"F", b"I", b"P"
ADD_LOGGED, DATA, LOGGED_STRING, SYNC = b"A", b"D", b"L", b"S"
SYNC_MAGIC = bytes([0x2F, 0x73, 0x13, 0x20, 0x25, 0x0C, 0xBB, 0x12])
MAX_BODY = 0xFFFF

_PACK = {"uint64_t": "Q", "int64_t": "q", "uint32_t": "I", "int32_t": "i", "uint16_t": "H",
         "int16_t": "h", "uint8_t": "B", "int8_t": "b", "float": "f", "double": "d",
         "bool": "?", "char": "c"}

# Log levels of logged strings.
WARNING, INFO_LEVEL = b"4", b"6"


class Topic:
    """One logged message: its name, its fields [(type, name, count)] and the packer of a
    value list in field order (an array field takes `count` values)."""

    def __init__(self, name, fields):
        if fields[0] != ("uint64_t", "timestamp", 1):
            raise ValueError(f"{name}: the first field must be uint64_t timestamp")
        self.name, self.fields = name, fields
        self.packer = struct.Struct("<" + "".join(
            (str(n) if n > 1 else "") + _PACK[t] for t, _, n in fields))
        self.msg_id = None
        self.kinds = [t for t, _, n in fields for _ in range(n)]

    def format_text(self):
        return self.name + ":" + "".join(
            f"{t}[{n}] {f};" if n > 1 else f"{t} {f};" for t, f, n in self.fields)

    def pack(self, values):
        try:
            return self.packer.pack(*values)
        except (OverflowError, struct.error):
            # A number beyond what its field holds (a corrupt line's): a float field takes it
            # as infinity, an integer field its nearest limit.
            return self.packer.pack(*(fit(v, kind) for v, kind in zip(values, self.kinds)))


_LIMITS = {"uint64_t": (0, (1 << 64) - 1), "int64_t": (-(1 << 63), (1 << 63) - 1),
           "uint32_t": (0, (1 << 32) - 1), "int32_t": (-(1 << 31), (1 << 31) - 1),
           "uint16_t": (0, 0xFFFF), "int16_t": (-0x8000, 0x7FFF), "uint8_t": (0, 0xFF),
           "int8_t": (-0x80, 0x7F)}
FLOAT_MAX = 3.4028234663852886e38


def fit(value, kind):
    """value as the field of that type holds it."""
    if kind == "float" and isinstance(value, float) and abs(value) > FLOAT_MAX:
        return math.copysign(math.inf, value)
    if kind in _LIMITS:
        low, high = _LIMITS[kind]
        return min(max(int(value), low), high)
    return value


def message(kind, body):
    if len(body) > MAX_BODY:
        raise ValueError(f"a {kind.decode()} message of {len(body)} bytes does not fit")
    return struct.pack("<HB", len(body), kind[0]) + body


def header(timestamp_us):
    return MAGIC + bytes([VERSION]) + struct.pack("<Q", timestamp_us)


def flag_bits():
    # Nothing appended, nothing a reader must know beyond the base format.
    return message(FLAG_BITS, bytes(16) + struct.pack("<3Q", 0, 0, 0))


def format_definition(topic):
    return message(FORMAT, topic.format_text().encode())


def _keyed(kind, key, value):
    key = key.encode()
    return message(kind, bytes([len(key)]) + key + value)


def info_text(name, text):
    value = text.encode()
    return _keyed(INFO, f"char[{len(value)}] {name}", value)


def info_uint32(name, value):
    return _keyed(INFO, f"uint32_t {name}", struct.pack("<I", value))


def parameter(name, kind, value):
    packed = struct.pack("<i", int(value)) if kind == "int32_t" else struct.pack("<f", value)
    return _keyed(PARAMETER, f"{kind} {name}", packed)


def add_logged(topic, multi_id=0):
    return message(ADD_LOGGED, struct.pack("<BH", multi_id, topic.msg_id) + topic.name.encode())


def data(topic, values):
    return message(DATA, struct.pack("<H", topic.msg_id) + topic.pack(values))


def logged_string(level, timestamp_us, text):
    return message(LOGGED_STRING, level + struct.pack("<Q", timestamp_us) + text.encode())


def sync():
    return message(SYNC, SYNC_MAGIC)
