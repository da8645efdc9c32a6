#!/usr/bin/python3
"""Independent readers and writers for the engine's interoperability tests.

read DBF EXPECTED: reads DBF with dbfread and with dbf (python3-dbf) and
compares each reader's dump with the EXPECTED file line by line.
write DBF: writes a FoxPro table with memo with python3-dbf (rows as the C++
test builds them).
"""
import sys

import dbf
import dbfread


def hx(b):
    return b.hex()


def enc(s):
    if s is None:
        return b""
    if isinstance(s, bytes):
        return s
    return s.encode("cp866")


def line(rec, deleted, frm, subj, date, new, text, att):
    d = date.strftime("%Y%m%d") if date else ""
    n = "T" if new else "F"
    return "|".join([str(rec), "*" if deleted else " ", hx(enc(frm).rstrip(b" ")),
                     hx(enc(subj).rstrip(b" ")), d, n, hx(enc(text)), hx(enc(att))])


def dump_dbfread(path):
    out = {}
    table = dbfread.DBF(path, encoding="cp866", char_decode_errors="strict")
    live = list(table.records)
    dead = list(table.deleted)
    # dbfread keeps file order within each list; rebuild numbers from the file.
    raw = open(path, "rb").read()
    hlen = int.from_bytes(raw[8:10], "little")
    rlen = int.from_bytes(raw[10:12], "little")
    count = int.from_bytes(raw[4:8], "little")
    li = di = 0
    for r in range(1, count + 1):
        flag = raw[hlen + (r - 1) * rlen]
        rec = dead[di] if flag == 0x2A else live[li]
        if flag == 0x2A:
            di += 1
        else:
            li += 1
        out[r] = line(r, flag == 0x2A, rec["FROM"], rec["SUBJ"], rec["DATE"], rec["NEW"],
                      rec["TEXT"], rec["ATTACHME"])
    return [out[r] for r in sorted(out)]


def dump_dbf(path):
    t = dbf.Table(path, codepage="cp866")
    t.open(dbf.READ_ONLY)
    lines = []
    for i, rec in enumerate(t, 1):
        lines.append(line(i, dbf.is_deleted(rec), rec["from"], rec["subj"], rec["date"],
                          rec["new"], rec["text"], rec["attachme"]))
    t.close()
    return lines


def read(path, expected_path):
    expected = open(expected_path, encoding="ascii").read().splitlines()
    ok = True
    for name, fn in (("dbfread", dump_dbfread), ("dbf", dump_dbf)):
        got = fn(path)
        if got != expected:
            ok = False
            print(f"{name}: {len(got)} records, expected {len(expected)}")
            for g, e in zip(got, expected):
                if g != e:
                    print(f"{name} first difference:\n got  {g}\n want {e}")
                    break
    return 0 if ok else 1


NAMES = ["Ivan", "anna", "\u0401ra", "\u044f\u043a\u043e\u0432", "Zed", ""]


def write(path):
    t = dbf.Table(path, "FROM C(25); SUBJ C(52); TEXT M", dbf_type="fp", codepage="cp866")
    t.open(dbf.READ_WRITE)
    for i in range(200):
        t.append((NAMES[i % 6] + str(i % 5), "subj %03d" % ((i * 37) % 200),
                  ("memo %d " % i) * (i % 4)))
    t.close()
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "read":
        sys.exit(read(sys.argv[2], sys.argv[3]))
    sys.exit(write(sys.argv[2]))
