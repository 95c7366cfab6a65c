#!/usr/bin/env python3
"""The plist tests' independent peer: property lists written and read by plistlib.

  plistlib_peer.py write FOLDER   writes the property lists of every value kind and width into
                                  FOLDER, each NAME with NAME.json beside it: the canonical form
                                  of what plistlib itself reads from the file
  plistlib_peer.py read FILE      prints the canonical form of what plistlib reads from FILE

Canonical form, as JSON: every value is a pair [kind, payload]: ["int", decimal text],
["real", hex of the 8-byte IEEE bits], ["bool", b], ["string", text], ["data", base64],
["date", milliseconds since 1970 as decimal text], ["array", [values]], ["dict", {key: value}].
A UID reads as an integer. A top-level array stands for the entries of its dicts.

The binary lists of several widths are plistlib's own files with their offsets and object
references re-encoded in 1 to 8 bytes, reals that a float holds exactly narrowed to 4 bytes and
UIDs in as few bytes as hold them; plistlib reads them back (the .json files are made from
that read, not from the values put in).
"""

import base64
import datetime
import json
import os
import plistlib
import struct
import sys

EPOCH = datetime.datetime(1970, 1, 1)


def canonical(value):
    if isinstance(value, bool):
        return ["bool", value]
    if isinstance(value, plistlib.UID):
        return ["int", str(value.data)]
    if isinstance(value, int):
        return ["int", str(value)]
    if isinstance(value, float):
        return ["real", struct.pack(">d", value).hex()]
    if isinstance(value, str):
        return ["string", value]
    if isinstance(value, (bytes, bytearray)):
        return ["data", base64.b64encode(bytes(value)).decode("ascii")]
    if isinstance(value, datetime.datetime):
        delta = value - EPOCH
        ms = (delta.days * 86400 + delta.seconds) * 1000 + (delta.microseconds + 500) // 1000
        return ["date", str(ms)]
    if isinstance(value, (list, tuple)):
        return ["array", [canonical(v) for v in value]]
    if isinstance(value, dict):
        return ["dict", {k: canonical(v) for k, v in value.items()}]
    raise TypeError("no canonical form for %r" % (value,))


def document(value):
    """The canonical form of a top-level value: a dict, or the merged dicts of an array."""
    if isinstance(value, list):
        merged = {}
        for element in value:
            if isinstance(element, dict):
                merged.update(element)
        value = merged
    return canonical(value)


# --- re-encoding of binary lists -------------------------------------------------------------

def trailer(data):
    return struct.unpack(">6xBBQQQ", data[-32:])


def objects(data):
    """The bytes of each object, its references and its kind."""
    offset_size, ref_size, count, top, table = trailer(data)
    offsets = [int.from_bytes(data[table + i * offset_size:table + (i + 1) * offset_size], "big")
               for i in range(count)]
    result = []
    for offset in offsets:
        marker = data[offset]
        kind, info = marker >> 4, marker & 0x0F
        position = offset + 1
        length = info
        if kind in (0x4, 0x5, 0x6, 0xA, 0xD) and info == 0x0F:
            size = 1 << (data[position] & 0x0F)
            length = int.from_bytes(data[position + 1:position + 1 + size], "big")
            position += 1 + size
        head = data[offset:position]
        if kind == 0x0:
            result.append(("raw", data[offset:offset + 1], None))
        elif kind in (0x1, 0x2):
            result.append(("raw", data[offset:offset + 1 + (1 << info)], None))
        elif kind == 0x3:
            result.append(("raw", data[offset:offset + 9], None))
        elif kind == 0x8:
            result.append(("uid", int.from_bytes(data[position:position + info + 1], "big"), None))
        elif kind in (0x4, 0x5):
            result.append(("raw", data[offset:position + length], None))
        elif kind == 0x6:
            result.append(("raw", data[offset:position + 2 * length], None))
        elif kind in (0xA, 0xD):
            n = length * (2 if kind == 0xD else 1)
            refs = [int.from_bytes(data[position + i * ref_size:position + (i + 1) * ref_size], "big")
                    for i in range(n)]
            result.append(("refs", head, refs))
        else:
            raise ValueError("object kind %#x not re-encoded" % kind)
    return result, top


def narrowed(raw):
    """An 8-byte real that a float holds exactly, as a 4-byte real."""
    if raw[0] != 0x23:
        return raw
    value = struct.unpack(">d", raw[1:])[0]
    try:
        small = struct.pack(">f", value)
    except OverflowError:
        return raw
    if struct.unpack(">f", small)[0] != value and value == value:
        return raw
    return b"\x22" + small


def reencode(data, width):
    """The same objects with offsets and references of `width` bytes; None when they don't fit."""
    items, top = objects(data)
    limit = 1 << (8 * width)
    if len(items) > limit:
        return None
    out = bytearray(b"bplist00")
    offsets = []
    for kind, payload, refs in items:
        offsets.append(len(out))
        if kind == "raw":
            out += narrowed(payload)
        elif kind == "uid":
            size = max(1, (payload.bit_length() + 7) // 8)
            out += bytes([0x80 | (size - 1)]) + payload.to_bytes(size, "big")
        else:
            out += payload
            for ref in refs:
                out += ref.to_bytes(width, "big")
    table = len(out)
    if table >= limit:
        return None
    for offset in offsets:
        out += offset.to_bytes(width, "big")
    out += struct.pack(">6xBBQQQ", width, width, len(items), top, table)
    return bytes(out)


# --- the documents ---------------------------------------------------------------------------

def values(with_uids):
    doc = {
        "int1": [0, 1, 200, 255],
        "int2": [256, 40000, 65535],
        "int4": [65536, 3000000000, (1 << 32) - 1],
        "int8": [1 << 32, (1 << 63) - 1, -1, -5, -(1 << 63), -(1 << 40)],
        "int16": [1 << 63, (1 << 64) - 1, (1 << 63) + 12345],
        "reals": [0.0, 1.5, -2.25, 0.1, 1e300, -1e-300, 16777216.0, float("inf"), float("-inf")],
        "bools": [True, False],
        "ascii": "plain text",
        "unicode": "Grüße ✓ 😀",
        "empty": "",
        "emptyData": b"",
        "data": bytes(range(256)),
        "long": "x" * 300,
        "dates": [datetime.datetime(2024, 1, 2, 3, 4, 5), datetime.datetime(1990, 6, 1, 12, 0, 0),
                  datetime.datetime(2001, 1, 1), datetime.datetime(2100, 12, 31, 23, 59, 59)],
        "nested": {"inner": {"deep": "value", "empty": ""}, "list": ["a", b"", 7, 1.5]},
        "emptyDict": {},
        "emptyList": [],
        "many": list(range(1000, 1300)),
    }
    if with_uids:
        doc["uids"] = [plistlib.UID(5), plistlib.UID(300), plistlib.UID(70000), plistlib.UID(1 << 24),
                       plistlib.UID(1 << 40)]
    return doc


SMALL = {"name": "small", "count": 3, "items": ["a", "bb", {"k": ""}], "real": 2.5,
         "when": datetime.datetime(2020, 2, 29, 8, 0, 0), "uid": plistlib.UID(70000),
         "big": (1 << 64) - 1, "negative": -7}

TOP_ARRAY = [{"a": 1, "b": "first"}, "not a dict", {"b": "second", "c": [1.5]}]


def write_pair(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    with open(os.path.join(folder, name + ".json"), "w", encoding="utf-8") as f:
        json.dump(document(plistlib.loads(data)), f, ensure_ascii=False)


def write(folder):
    binary = plistlib.dumps(values(True), fmt=plistlib.FMT_BINARY, sort_keys=True)
    write_pair(folder, "values.bplist", binary)
    write_pair(folder, "values.xml", plistlib.dumps(values(False), fmt=plistlib.FMT_XML))
    small = plistlib.dumps(SMALL, fmt=plistlib.FMT_BINARY)
    for width in range(1, 9):
        for name, source in (("values", binary), ("small", small)):
            data = reencode(source, width)
            if data is not None:
                write_pair(folder, "%s-w%d.bplist" % (name, width), data)
    write_pair(folder, "top-array.bplist", plistlib.dumps(TOP_ARRAY, fmt=plistlib.FMT_BINARY))
    write_pair(folder, "top-array.xml", plistlib.dumps(TOP_ARRAY, fmt=plistlib.FMT_XML))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "write":
        write(sys.argv[2])
    elif len(sys.argv) == 3 and sys.argv[1] == "read":
        with open(sys.argv[2], "rb") as f:
            json.dump(document(plistlib.load(f)), sys.stdout, ensure_ascii=False)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
