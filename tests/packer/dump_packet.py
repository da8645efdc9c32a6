#!/usr/bin/python3
"""Prints a FoxPro table with its memo file as plain lines, read by dbfread
(an independent reader), for the packet builder's tests:

    FIELD <name> <type> <length>
    RECORD
    <name> <hex of the value's bytes>      (dates as YYYYMMDD, logicals T/F)
"""
import sys

import dbfread


def main(path):
    table = dbfread.DBF(path, encoding="latin-1", char_decode_errors="strict")
    for f in table.fields:
        print("FIELD", f.name, f.type, f.length)
    for rec in table:
        print("RECORD")
        for name, value in rec.items():
            if value is None:
                text = b""
            elif hasattr(value, "strftime"):
                text = value.strftime("%Y%m%d").encode()
            elif isinstance(value, bool):
                text = b"T" if value else b"F"
            elif isinstance(value, bytes):
                text = value
            else:
                text = str(value).encode("latin-1")
            print(name, text.hex() if text else "-")


if __name__ == "__main__":
    main(sys.argv[1])
