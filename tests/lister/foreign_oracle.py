#!/usr/bin/python3
"""For each live record of the work tables ASM, CPP and PASCAL of a base
(python3-dbfread), unpacks its TEXT memo with StormLib's explode and prints
"<area> <project> <text file>" naming the file of <fixture>/texts it equals
("-" for an empty project). Records without a text are left out.

usage: foreign_oracle.py <fixture-dir>
"""
import ctypes
import os
import sys

import dbfread

READ_FN = ctypes.CFUNCTYPE(ctypes.c_uint, ctypes.POINTER(ctypes.c_char),
                           ctypes.POINTER(ctypes.c_uint), ctypes.c_void_p)
WRITE_FN = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_char),
                            ctypes.POINTER(ctypes.c_uint), ctypes.c_void_p)
WORK_BUFFER = 65536  # more than StormLib's explode state needs

STORM = ctypes.CDLL("/usr/lib/libstorm.so")
STORM.explode.restype = ctypes.c_uint
STORM.explode.argtypes = [READ_FN, WRITE_FN, ctypes.c_char_p, ctypes.c_void_p]


def explode(data):
    pos = [0]
    out = bytearray()

    def read(buf, size, _param):
        n = min(size[0], len(data) - pos[0])
        ctypes.memmove(buf, data[pos[0]:pos[0] + n], n)
        pos[0] += n
        return n

    def write(buf, size, _param):
        out.extend(ctypes.string_at(buf, size[0]))

    work = ctypes.create_string_buffer(WORK_BUFFER)
    rc = STORM.explode(READ_FN(read), WRITE_FN(write), work, None)
    if rc != 0:
        sys.exit("explode failed: %d" % rc)
    return bytes(out)


def main():
    fixture = sys.argv[1]
    texts = {}
    for name in sorted(os.listdir(os.path.join(fixture, "texts"))):
        with open(os.path.join(fixture, "texts", name), "rb") as f:
            texts[f.read()] = name
    for area in ("ASM", "CPP", "PASCAL"):
        # latin-1 hands every byte through unchanged.
        table = dbfread.DBF(os.path.join(fixture, "base", area + ".dbf"), encoding="latin-1",
                            lowernames=True, char_decode_errors="strict")
        for rec in table:
            packed = (rec["text"] or "").encode("latin-1")
            if not packed:
                continue
            name = texts.get(explode(packed))
            if name is None:
                sys.exit("a %s record holds a text that is not in texts/" % area)
            project = rec["project"].encode("latin-1").decode("cp866").strip().lower().split(".")[0][:12]
            print(area.lower(), project or "-", name)


if __name__ == "__main__":
    main()
