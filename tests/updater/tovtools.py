"""Helpers of the updater's script tests: packets written with python3-dbf
(texts packed by StormLib's implode), bases read back with python3-dbfread,
StormLib's explode and Perl XBase::Index, and the dump of our own engine's
view (updater_basecheck) to compare against.

Run with /usr/bin/python3 (the Debian python that has dbf and dbfread).
"""
import ctypes
import os
import shutil
import subprocess

import dbf
import dbfread

HERE = os.path.dirname(os.path.abspath(__file__))
TEXT_CAPACITY = 65523  # the memo buffer of the programs

# The packet: a work table with FILENAME and AREA.
PACKET_FIELDS = ('FROM C(25); ADDR C(35); SUBJ C(52); DATE D; APDATE D; PROJECT C(12); '
                 'TEXT M binary; ATTACHME M binary; NEW L; FILENAME C(12); AREA C(52)')

_storm = None


def storm():
    """libstorm from libstorm-dev; a missing library is a failure, not a skip."""
    global _storm
    if _storm is None:
        _storm = ctypes.CDLL('libstorm.so')
        for name in ('SCompImplode', 'SCompExplode'):
            fn = getattr(_storm, name)
            fn.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int), ctypes.c_void_p,
                           ctypes.c_int]
            fn.restype = ctypes.c_int
    return _storm


def implode(data: bytes) -> bytes:
    out = ctypes.create_string_buffer(len(data) * 2 + 64)
    size = ctypes.c_int(len(out))
    src = ctypes.create_string_buffer(data, len(data))
    if not storm().SCompImplode(out, ctypes.byref(size), src, len(data)):
        raise RuntimeError('SCompImplode failed')
    return out.raw[:size.value]


def explode(stream: bytes) -> bytes:
    if not stream:
        return b''
    out = ctypes.create_string_buffer(TEXT_CAPACITY)
    size = ctypes.c_int(TEXT_CAPACITY)
    src = ctypes.create_string_buffer(stream, len(stream))
    if not storm().SCompExplode(out, ctypes.byref(size), src, len(stream)):
        raise RuntimeError('SCompExplode failed on a stored text')
    return out.raw[:size.value]


def write_packet(directory, records, name='TOVEK00', fields=PACKET_FIELDS):
    """Writes name.dbf/.fpt with python3-dbf. Each record is a dict of field
    name -> value (str for characters, bytes for TEXT (packed here) and
    ATTACHME, (y, m, d) for dates, bool for NEW); '_deleted' marks it
    deleted."""
    table = dbf.Table(os.path.join(directory, name), fields, dbf_type='fp', codepage='cp866')
    table.open(dbf.READ_WRITE)
    for rec in records:
        values = {}
        for key, value in rec.items():
            if key.startswith('_'):
                continue
            if key == 'TEXT':
                value = implode(value) if value else b''
            elif key in ('DATE', 'APDATE'):
                value = dbf.Date(*value)
            values[key.lower()] = value
        table.append(values)
        if rec.get('_deleted'):
            dbf.delete(table[-1])
    table.close()


class _RawParser(dbfread.FieldParser):
    """Fields as stored (blank-padded bytes); memos as their bytes."""

    def parseC(self, field, data):
        return data

    parseN = parseD = parseL = parseC

    def parseM(self, field, data):
        value = super().parseM(field, data)
        if value is None:
            return b''
        return value.encode('latin-1') if isinstance(value, str) else bytes(value)


def _deleted_flags(path):
    with open(path, 'rb') as f:
        head = f.read(32)
        count = int.from_bytes(head[4:8], 'little')
        header_len = int.from_bytes(head[8:10], 'little')
        record_len = int.from_bytes(head[10:12], 'little')
        flags = []
        for i in range(count):
            f.seek(header_len + i * record_len)
            flags.append(f.read(1) == b'*')
    return flags


def _find(directory, filename):
    for entry in os.listdir(directory):
        if entry.lower() == filename.lower():
            return os.path.join(directory, entry)
    return None


def read_table(directory, name, unpack=True):
    """Records of a table through python3-dbfread: a list of dicts with the
    stored bytes of each field, TEXT unpacked by StormLib's explode (as
    stored when not unpack), and '_deleted'."""
    path = _find(directory, name + '.dbf')
    table = dbfread.DBF(path, encoding='latin-1', parserclass=_RawParser)
    flags = _deleted_flags(path)
    live, dead = iter(table.records), iter(table.deleted)
    out = []
    for deleted in flags:
        rec = dict(next(dead) if deleted else next(live))
        if 'TEXT' in rec and unpack:
            rec['TEXT'] = explode(rec['TEXT'])
        rec['_deleted'] = deleted
        out.append(rec)
    return out


# UPPER of the key expressions: code page 866 letters, also є ї ў.
_UPPER = bytearray(range(256))
for c in range(ord('a'), ord('z') + 1):
    _UPPER[c] = c - 32
for c in range(0xA0, 0xB0):
    _UPPER[c] = c - 0x20
for c in range(0xE0, 0xF0):
    _UPPER[c] = c - 0x50
for lower, upper in ((0xF1, 0xF0), (0xF3, 0xF2), (0xF5, 0xF4), (0xF7, 0xF6)):
    _UPPER[lower] = upper


def key_upper(data: bytes) -> bytes:
    return bytes(data).translate(bytes(_UPPER))


def walk_cdx(path, tag):
    """(key bytes, record number) in the order Perl XBase::Index walks the tag."""
    out = subprocess.run(['perl', os.path.join(HERE, 'walk_cdx.pl'), path, tag],
                         check=True, capture_output=True).stdout
    pairs = []
    for line in out.splitlines():
        key_hex, recno = line.split(b'\t')
        # XBase::Index fills the part of a compressed key that the previous
        # key's trailing blanks supply with zero bytes; they stand for blanks.
        key = bytes.fromhex(key_hex.decode()).replace(b'\0', b' ')
        pairs.append((key, int(recno)))
    return pairs


TAGS = {'main': {'AREADESCR': 'AREA', 'AREAID': 'FILENAME'},
        'work': {'FROM': 'FROM', 'SUBJ': 'SUBJ'}}


def check_index(directory, name, records):
    """Walks both tags of name.cdx with XBase::Index: keys in ascending byte
    order, each the upper-cased field of its record, every record once.
    Returns a list of problems (empty when sound)."""
    path = _find(directory, name + '.cdx')
    if path is None:
        return ['%s: no index file' % name]
    kind = 'main' if records is not None and records and 'MSGCOUNT' in records[0] else 'work'
    problems = []
    for tag, field in TAGS[kind].items():
        pairs = walk_cdx(path, tag)
        keys = [k for k, _ in pairs]
        if keys != sorted(keys):
            problems.append('%s/%s: keys out of order' % (name, tag))
        if sorted(r for _, r in pairs) != list(range(1, len(records) + 1)):
            problems.append('%s/%s: records %s, table has %d' %
                            (name, tag, sorted(r for _, r in pairs), len(records)))
            continue
        for key, recno in pairs:
            want = key_upper(records[recno - 1][field]).rstrip(b' ')
            if key.rstrip(b' ') != want:
                problems.append('%s/%s: record %d key %r, field %r' % (name, tag, recno, key, want))
    return problems


def engine_view(basecheck, directory, name):
    """The table as our engine reads it (updater_basecheck): same shape as
    read_table. Raises when the engine finds the table or an index unsound."""
    res = subprocess.run([basecheck, directory, name], capture_output=True)
    if res.returncode != 0:
        findings = [line for line in res.stdout.decode(errors='replace').splitlines()
                    if not line.startswith(('R\t', 'F\t'))]
        raise AssertionError('engine check of %s failed: %s%s' %
                             (name, '; '.join(findings), res.stderr.decode(errors='replace')))
    recs = {}
    for line in res.stdout.splitlines():
        parts = line.split(b'\t')
        if parts[0] == b'R':
            recs[int(parts[1])] = {'_deleted': parts[2] == b'1'}
        elif parts[0] == b'F':
            recs[int(parts[1])][parts[2].decode()] = bytes.fromhex(parts[3].decode())
    return [recs[i] for i in sorted(recs)]


def copy_tree(src, dst):
    shutil.copytree(src, dst)
    for root, dirs, files in os.walk(dst):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
        for f in files:
            os.chmod(os.path.join(root, f), 0o644)


class MountError(Exception):
    """A mount this machine refuses (not root, no mount namespace rights)."""


def _mount(*args):
    res = subprocess.run(['mount'] + list(args), capture_output=True)
    if res.returncode != 0:
        raise MountError('mount %s: %s' % (' '.join(args), res.stderr.decode(errors='replace')))


def mount_tmpfs(path, size):
    """A small file system of `size` (e.g. '256k') on the directory path."""
    _mount('-t', 'tmpfs', '-o', 'size=%s,mode=0755' % size, 'tmpfs', path)


def resize_tmpfs(path, size):
    _mount('-o', 'remount,size=%s' % size, path)


def bind_read_only(path, target=None):
    """path (or target, bound onto path) seen read-only at path."""
    _mount('--bind', target or path, path)
    _mount('-o', 'remount,bind,ro', path)


def bind(path, source):
    """source seen at path."""
    _mount('--bind', source, path)


def unmount(path):
    subprocess.run(['umount', '-l', path], capture_output=True)


def snapshot(directory):
    """Every file and directory below `directory`: relative path -> (kind,
    mode, size, mtime_ns, contents of files)."""
    out = {}
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            data = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, 'rb') as f:
                    data = f.read()
            out[os.path.relpath(path, directory)] = (st.st_mode, st.st_size, st.st_mtime_ns, data)
    st = os.lstat(directory)
    out['.'] = (st.st_mode, st.st_mtime_ns)
    return out
