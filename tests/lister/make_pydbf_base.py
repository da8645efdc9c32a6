#!/usr/bin/python3
"""Writes a small snippet base with python3-dbf (no index files), its TEXT
memos packed by StormLib's implode (binary literals, 4096-byte dictionary).

usage: make_pydbf_base.py <base-dir>
Main table TOVEK with the area PYAREA; work table PYAREA with four records,
the third one deleted.
"""
import ctypes
import os
import sys

import dbf

CMP_BINARY = 0
DICT_SIZE = 4096
WORK_BUFFER = 36312

READ_FN = ctypes.CFUNCTYPE(ctypes.c_uint, ctypes.POINTER(ctypes.c_char),
                           ctypes.POINTER(ctypes.c_uint), ctypes.c_void_p)
WRITE_FN = ctypes.CFUNCTYPE(None, ctypes.POINTER(ctypes.c_char),
                            ctypes.POINTER(ctypes.c_uint), ctypes.c_void_p)


def load_storm():
    for name in ("/usr/lib/libstorm.so", "/usr/lib/libstorm.so.9", "libstorm.so"):
        try:
            return ctypes.CDLL(name)
        except OSError:
            pass
    sys.exit("libstorm.so (Debian package libstorm-dev) is missing")


STORM = load_storm()
STORM.implode.restype = ctypes.c_uint
STORM.implode.argtypes = [READ_FN, WRITE_FN, ctypes.c_char_p, ctypes.c_void_p,
                          ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]


def implode(data):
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
    ctype = ctypes.c_uint(CMP_BINARY)
    dsize = ctypes.c_uint(DICT_SIZE)
    rc = STORM.implode(READ_FN(read), WRITE_FN(write), work, None,
                       ctypes.byref(ctype), ctypes.byref(dsize))
    if rc != 0:
        sys.exit("implode failed: %d" % rc)
    return bytes(out)


def cp866(text):
    return text.encode("cp866")


TEXTS = [
    "Python header\r\n{>$ABOUT}\r\nWritten by python3-dbf: \u0442\u0435\u043a\u0441\u0442.\r\n"
    "{>$Description}\r\n\u250c\u2500\u2510 box \u2502 \u2514\u2500\u2518\r\nprint('\u0401\u0436')\r\n",
    "{archive = files/py.zip}\r\n{size=5k}\r\n{>$ABOUT}\r\nSecond.<br>\r\nLine.\r\n"
    "{>$Description = docs/py.htm}\r\nbody two\r\n",
    "{>$ABOUT}\r\nDeleted snippet.\r\n{>$Description}\r\nnever listed\r\n",
    "",
]
RECORDS = [
    # from, addr, subj, date, project, text index, deleted
    ("\u0418\u0432\u0430\u043d \u041f\u0435\u0442\u0440\u043e\u0432", "2:5020/1", "\u0421\u043e\u0440\u0442\u0438\u0440\u043e\u0432\u043a\u0430", (1999, 2, 1), "PYONE.ZIP", 0, False),
    ("Jane Roe", "jane@example.org", "Second snippet", (2001, 12, 31), "PYTWO", 1, False),
    ("Gone", "", "Deleted", (2000, 1, 1), "GONE.ZIP", 2, True),
    ("Empty Text", "", "No text at all", None, "", 3, False),
]


def main():
    base = sys.argv[1]
    os.makedirs(base, exist_ok=True)
    main_table = dbf.Table(os.path.join(base, "TOVEK"),
                           "AREA C(69); FILENAME C(8); LASTREAD N(6,0); LASTORDER N(1,0); "
                           "MSGCOUNT N(10,0)", dbf_type="db3", codepage="cp866")
    main_table.open(dbf.READ_WRITE)
    main_table.append({"area": "Python \u0441\u043d\u0438\u043f\u043f\u0435\u0442\u044b",
                       "filename": "PYAREA", "msgcount": 3})
    main_table.close()

    work = dbf.Table(os.path.join(base, "PYAREA"),
                     "FROM C(25); ADDR C(35); SUBJ C(52); DATE D; APDATE D; PROJECT C(12); "
                     "TEXT M BINARY; ATTACHME M BINARY; NEW L", dbf_type="fp", codepage="cp866")
    work.open(dbf.READ_WRITE)
    for frm, addr, subj, date, project, text, deleted in RECORDS:
        packed = implode(cp866(TEXTS[text])) if TEXTS[text] else b""
        work.append({"from": frm, "addr": addr, "subj": subj,
                     "date": dbf.Date(*date) if date else None,
                     "project": project, "text": packed, "new": True})
        if deleted:
            dbf.delete(work[-1])
    work.close()


if __name__ == "__main__":
    main()
