#!/usr/bin/python3
"""Draws the 16x16 floppy-disk icon img/dsk.gif that download links show.

Writes a GIF89a with a 4-colour palette (transparent background) and
simple LZW data, so no imaging library is needed:
    /usr/bin/python3 examples/tools/make_dsk_gif.py examples/img/dsk.gif
"""
import struct
import sys

# . transparent, B body, S shutter, L label
ICON = [
    "................",
    ".BBBBBBBBBBBBBB.",
    ".BBBSSSSSSSSBBB.",
    ".BBBSSSSSBBSBBB.",
    ".BBBSSSSSBBSBBB.",
    ".BBBSSSSSSSSBBB.",
    ".BBBBBBBBBBBBBB.",
    ".BBBBBBBBBBBBBB.",
    ".BBLLLLLLLLLLBB.",
    ".BBLLLLLLLLLLBB.",
    ".BBLBBBBBBBBLBB.",
    ".BBLLLLLLLLLLBB.",
    ".BBLBBBBBBLLLBB.",
    ".BBLLLLLLLLLLBB.",
    ".BBLLLLLLLLLLBB.",
    "................",
]
PALETTE = {".": (255, 255, 255), "B": (37, 74, 140), "S": (176, 184, 196), "L": (250, 250, 244)}
ORDER = ".BSL"
MIN_CODE_SIZE = 2


def lzw(indices):
    """LZW data that a decoder of any code-width convention reads alike:
    every pixel is sent as a literal code and a clear code follows every
    second one, so the code table never grows past its first free entry and
    the code width stays MIN_CODE_SIZE + 1."""
    clear, end = 1 << MIN_CODE_SIZE, (1 << MIN_CODE_SIZE) + 1
    width = MIN_CODE_SIZE + 1
    out, bits, nbits = bytearray(), 0, 0

    def put(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += width
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    for i, k in enumerate(indices):
        if i % 2 == 0:
            put(clear)
        put(k)
    put(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def main(path):
    w, h = len(ICON[0]), len(ICON)
    pixels = [ORDER.index(c) for row in ICON for c in row]
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", w, h, 0x80 | (MIN_CODE_SIZE - 1), 0, 0)
    for c in ORDER:
        data += bytes(PALETTE[c])
    data += b"\x21\xF9\x04\x01\x00\x00\x00\x00"  # graphic control: index 0 transparent
    data += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0)
    data.append(MIN_CODE_SIZE)
    stream = lzw(pixels)
    for i in range(0, len(stream), 255):
        chunk = stream[i:i + 255]
        data.append(len(chunk))
        data += chunk
    data += b"\x00\x3B"
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "dsk.gif")
