#!/usr/bin/env python3
"""Writes the built-in default dump, resources/belmic.syx.

The dump is one SysEx message: F0 00 00 7E 43 02 (a Belmic dump), 2048 data
bytes and F7. The data is a factory-style configuration: a global block of 64
bytes followed by 62 control records of 32 bytes. Every data byte is 7-bit.
The output depends on nothing but this script, so running it again gives the
same file byte for byte.

Usage: tools/make-belmic-dump.py [output]   (default: resources/belmic.syx)
"""

import pathlib
import sys

HEADER = bytes([0xF0, 0x00, 0x00, 0x7E, 0x43, 0x02])
SYSEX_END = 0xF7
DATA_SIZE = 2048
GLOBAL_SIZE = 64
RECORD_SIZE = 32
RECORD_COUNT = (DATA_SIZE - GLOBAL_SIZE) // RECORD_SIZE  # 62
NAME_SIZE = 16

# Control types as the record's first byte.
KNOB, FADER, BUTTON, PAD = 1, 2, 3, 4

# (type, how many, name stem, first controller number, mode)
# mode: 0 absolute, 1 toggle, 2 momentary
LAYOUT = [
    (KNOB, 16, "Knob", 16, 0),
    (FADER, 16, "Fader", 32, 0),
    (BUTTON, 16, "Button", 64, 1),
    (PAD, 14, "Pad", 36, 2),  # pads play notes from C2
]


def global_block() -> bytes:
    name = b"Belmic Default".ljust(NAME_SIZE, b" ")
    fields = bytes([
        1,    # format version
        0,    # global MIDI channel (0 = channel 1)
        100,  # default tempo in beats per minute
        2,    # velocity curve: 0 soft, 1 linear, 2 normal, 3 hard
        1,    # LED brightness: 0 off, 1 dim, 2 bright
        0,    # program change on load: off
        4,    # number of scenes
        0,    # active scene
    ])
    block = name + fields
    return block + bytes(GLOBAL_SIZE - len(block))


def control_record(kind: int, index: int, stem: str, number: int, mode: int) -> bytes:
    name = f"{stem} {index + 1:02d}".encode("ascii").ljust(NAME_SIZE, b" ")
    channel = 9 if kind == PAD else 0  # pads on the drum channel
    fields = bytes([
        kind,
        channel,
        number + index,           # controller (or note for pads)
        0,                        # minimum
        127,                      # maximum
        64 if kind == KNOB else 0,  # value on load
        mode,
        (index % 8) + 1,          # LED colour index
    ])
    record = fields + name
    return record + bytes(RECORD_SIZE - len(record))


def dump() -> bytes:
    data = global_block()
    for kind, count, stem, first, mode in LAYOUT:
        for index in range(count):
            data += control_record(kind, index, stem, first, mode)
    assert len(data) == DATA_SIZE, len(data)
    assert all(b < 0x80 for b in data)
    return HEADER + data + bytes([SYSEX_END])


def main() -> None:
    root = pathlib.Path(__file__).resolve().parent.parent
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "resources" / "belmic.syx"
    message = dump()
    assert len(message) == 2055
    out.write_bytes(message)


if __name__ == "__main__":
    main()
