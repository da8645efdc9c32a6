"""tovekcheck on a catalogue of damages.

A healthy base is made by the updater (a packet merged into a copy of the
foreign fixture base). tovekcheck must pass it without changing a byte or a
time of any file. Then every damage of the catalogue is made at the byte
level in a fresh copy: tovekcheck must find it (exit 1) and name the file;
--repair must leave a base that tovekcheck passes (or, for the damages it
cannot mend, exit 1 naming them), that python3-dbf, python3-dbfread and Perl
XBase::Index read, and that still holds every record of the healthy base
with the same fields and texts (the ones the damage destroyed excepted).

Run with /usr/bin/python3.
"""
import argparse
import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'updater'))
import tovtools  # noqa: E402
import dbf  # noqa: E402
import dbfread  # noqa: E402

AREAS = ['CPP', 'ASM', 'NEWONE']
ALL_TABLES = ['TOVEK', 'ASM', 'CPP', 'PASCAL', 'NEWONE']


def make_packet(directory, count, rng):
    recs = []
    for n in range(count):
        area = AREAS[n % len(AREAS)]
        recs.append({'FILENAME': area, 'AREA': 'Area ' + area,
                     'FROM': 'Author %d' % rng.randrange(40), 'ADDR': '2:5020/%d' % n,
                     'SUBJ': 'Subject %05d of %s' % (rng.randrange(10 ** 5), area),
                     'DATE': (1999, 1 + n % 12, 1 + n % 28), 'APDATE': (2000, 1, 1 + n % 28),
                     'PROJECT': 'p%04d.zip' % n if n % 5 == 0 else '',
                     'ATTACHME': os.urandom(200) if n % 5 == 0 else b'',
                     'TEXT': (('Snippet %d of the checker test\r\n' % n) * (1 + n % 9)).encode()})
    tovtools.write_packet(directory, recs)


def make_healthy(root, data, tovek00):
    work = os.path.join(root, 'healthy')
    os.makedirs(work)
    for d in ('IMPORT', 'EXTRACT'):
        os.makedirs(os.path.join(work, d))
    tovtools.copy_tree(os.path.join(data, 'fixtures', 'foreign-base', 'base'),
                       os.path.join(work, 'BASE'))
    with open(os.path.join(work, 'READER.INI'), 'wb') as f:
        f.write(b'BaseDir = BASE\r\nImportDir = IMPORT\r\nExtractDir = EXTRACT\r\n'
                b'ListDir = WWW\r\nLastUpdate = PREV\r\n')
    make_packet(work, 240, random.Random(13))
    res = subprocess.run([tovek00], cwd=work, stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=300)
    if res.returncode != 0:
        raise AssertionError('tovek00 failed: %s' % res.stdout.decode(errors='replace'))
    return work


# ---- reading a base with the independent readers

def explode_or_none(stream):
    try:
        return tovtools.explode(stream)
    except RuntimeError:
        return None


def dump(base, name):
    """Records of a table in record order, read by dbfread, texts unpacked
    by StormLib (None for a text that does not unpack)."""
    path = tovtools._find(base, name + '.dbf')
    table = dbfread.DBF(path, encoding='latin-1', parserclass=tovtools._RawParser,
                        ignore_missing_memofile=True)
    live, dead = iter(table.records), iter(table.deleted)
    out = []
    for deleted in tovtools._deleted_flags(path):
        rec = dict(next(dead) if deleted else next(live))
        if 'TEXT' in rec:
            rec['TEXT'] = explode_or_none(rec['TEXT'])
        rec['_deleted'] = deleted
        out.append(rec)
    return out


def read_with_python_dbf(base, name):
    path = tovtools._find(base, name + '.dbf')
    table = dbf.Table(path)
    table.open(dbf.READ_ONLY)
    try:
        return len([r for r in table])
    finally:
        table.close()


def independent_problems(base, tables):
    problems = []
    for name in tables:
        if tovtools._find(base, name + '.dbf') is None:
            continue
        try:
            recs = tovtools.read_table(base, name) if name != 'TOVEK' else None
            n = read_with_python_dbf(base, name)
            plain = dump(base, name)
            if n != len(plain):
                problems.append('%s: python3-dbf reads %d records, dbfread %d' %
                                (name, n, len(plain)))
            problems += tovtools.check_index(base, name, recs if recs is not None
                                             else tovtools.read_table(base, name))
        except Exception as exc:  # a reader that fails is a finding
            problems.append('%s: %s: %s' % (name, type(exc).__name__, exc))
    return problems


# ---- byte-level helpers

def path_of(base, name):
    return tovtools._find(base, name)


def edit(base, name, fn):
    p = path_of(base, name)
    with open(p, 'rb') as f:
        data = bytearray(f.read())
    data = fn(data)
    with open(p, 'wb') as f:
        f.write(bytes(data))


def le16(d, at):
    return struct.unpack_from('<H', d, at)[0]


def le32(d, at):
    return struct.unpack_from('<I', d, at)[0]


def record_at(d, rec):
    return le16(d, 8) + (rec - 1) * le16(d, 10)


# Work table field offsets inside a record (deletion flag at 0).
TEXT_AT, ATTACH_AT, SUBJ_AT = 141, 151, 61


def set_text_pointer(value):
    def fn(d):
        at = record_at(d, 5) + TEXT_AT
        d[at:at + 10] = value.rjust(10).encode()
        return d
    return fn


def memo_block_of(base, table, rec, field_at=TEXT_AT):
    with open(path_of(base, table + '.dbf'), 'rb') as f:
        d = f.read()
    at = record_at(d, rec) + field_at
    return int(d[at:at + 10])


def tag_header(cdx, expression):
    """Offset of the header of the tag keyed on `expression`: its pool (at
    header + 512) starts with the expression text."""
    needle = expression.encode() + b'\0'
    for page in range(512, len(cdx), 512):
        if cdx[page:page + len(needle)] == needle:
            return page - 512
    raise AssertionError('no tag ' + expression)


def leaves(cdx, header):
    """Offsets of the tag's leaves from the leftmost one along the siblings."""
    node = le32(cdx, header)
    key_len = le16(cdx, header + 12)
    for _ in range(32):
        if le16(cdx, node) & 2:
            break
        node = struct.unpack_from('>I', cdx, node + 12 + key_len + 4)[0]
    out = []
    while node != 0xFFFFFFFF and len(out) < 10000:
        out.append(node)
        node = le32(cdx, node + 8)
    return out


def cdx_edit(fn):
    def damage(base):
        def change(d):
            h = tag_header(d, 'UPPER(SUBJ)')
            return fn(d, h, leaves(d, h))
        edit(base, 'CPP.cdx', change)
    return damage


def loop_sibling(d, h, lv):
    struct.pack_into('<I', d, lv[1] + 8, lv[0])
    return d


def swap_leaves(d, h, lv):
    a, b = lv[0], lv[1]
    pa, pb = bytes(d[a:a + 512]), bytes(d[b:b + 512])
    d[a + 12:a + 512], d[b + 12:b + 512] = pb[12:], pa[12:]
    # The key counts go with the entries; sibling links stay.
    d[a + 2:a + 4], d[b + 2:b + 4] = pb[2:4], pa[2:4]
    return d


def record_past_end(count):
    def fn(d, h, lv):
        leaf = lv[0]
        e = d[leaf + 23]
        mask = le32(d, leaf + 14)
        v = int.from_bytes(d[leaf + 24:leaf + 24 + e], 'little')
        v = (v & ~mask) | ((count + 5) & mask)
        d[leaf + 24:leaf + 24 + e] = v.to_bytes(e, 'little')
        return d
    return fn


def drop_last_key(d, h, lv):
    leaf = lv[0]
    struct.pack_into('<H', d, leaf + 2, le16(d, leaf + 2) - 1)
    return d


def root_out_of_range(d, h, lv):
    struct.pack_into('<I', d, h, 0x00FFFE00)
    return d


def fnv1a(data):
    h = 2166136261
    for b in data:
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return h


def journal_bytes(kind, rec, count, image):
    body = b'TJN1' + kind + b'\0\0\0' + struct.pack('<III', rec, count, len(image)) + image
    return body + struct.pack('<I', fnv1a(body))


def interrupted_append(whole):
    """A record appended after the counted ones (whole, or cut in the middle)
    with the journal its writer left."""
    def damage(base):
        p = path_of(base, 'CPP.dbf')
        with open(p, 'rb') as f:
            d = bytearray(f.read())
        count, rl = le32(d, 4), le16(d, 10)
        image = bytearray(d[record_at(d, 1):record_at(d, 1) + rl])
        image[SUBJ_AT:SUBJ_AT + 20] = b'Appended by the test'
        image[TEXT_AT:TEXT_AT + 20] = b' ' * 20  # no memos: they belong to record 1
        end = record_at(d, count + 1)
        new = d[:end] + (image + b'\x1a' if whole else image[:rl // 2])
        with open(p, 'wb') as f:
            f.write(bytes(new))
        with open(p[:-4] + '.tjn', 'wb') as f:
            f.write(journal_bytes(b'A', count + 1, count, bytes(image)))
    return damage


def stale_journal(base):
    p = path_of(base, 'CPP.dbf')
    with open(p, 'rb') as f:
        d = f.read()
    count, rl = le32(d, 4), le16(d, 10)
    image = d[record_at(d, count):record_at(d, count) + rl]
    with open(p[:-4] + '.tjn', 'wb') as f:
        f.write(journal_bytes(b'A', count, count - 1, image))


def set_msgcount(base):
    def fn(d):
        for rec in range(1, le32(d, 4) + 1):
            at = record_at(d, rec)
            if d[at + 70:at + 78].rstrip() == b'CPP':
                d[at + 85:at + 95] = b'9999'.rjust(10)
        return d
    edit(base, 'TOVEK.dbf', fn)


def cut_text_stream(base):
    block = memo_block_of(base, 'CPP', 7)

    def fn(d):
        bs = struct.unpack_from('>H', d, 6)[0]
        n = struct.unpack_from('>I', d, block * bs + 4)[0]
        struct.pack_into('>I', d, block * bs + 4, n // 2)
        return d
    edit(base, 'CPP.fpt', fn)


def memo_too_long(base):
    block = memo_block_of(base, 'CPP', 6)

    def fn(d):
        bs = struct.unpack_from('>H', d, 6)[0]
        struct.pack_into('>I', d, block * bs + 4, 0x7FFFFFF0)
        return d
    edit(base, 'CPP.fpt', fn)


def set_next_free(value):
    def damage(base):
        def fn(d):
            struct.pack_into('>I', d, 0, value)
            return d
        edit(base, 'CPP.fpt', fn)
    return damage


def dbf_edit(name, fn):
    return lambda base: edit(base, name, fn)


def count_by(delta):
    def fn(d):
        struct.pack_into('<I', d, 4, le32(d, 4) + delta)
        return d
    return fn


def put(at, value):
    def fn(d):
        d[at:at + len(value)] = value
        return d
    return fn


def remove(name):
    return lambda base: os.remove(path_of(base, name))


def truncate(name, by):
    def damage(base):
        p = path_of(base, name)
        os.truncate(p, os.path.getsize(p) - by)
    return damage


def touch(name):
    def damage(base):
        with open(os.path.join(base, name), 'wb') as f:
            f.write(b'half-written')
    return damage


# name, damage, file named, repairable, (table, record or None for all, field or None) lost
def catalogue(cpp_count):
    subj_type = 32 + 2 * 32 + 11
    return [
        ('count too high', dbf_edit('CPP.dbf', count_by(3)), 'CPP.dbf', True, []),
        ('count too low', dbf_edit('CPP.dbf', count_by(-3)), 'CPP.dbf', True, []),
        ('truncated table', truncate('CPP.dbf', 100), 'CPP.dbf', True,
         [('CPP', cpp_count, None)]),
        ('missing end marker', truncate('CPP.dbf', 1), 'CPP.dbf', True, []),
        ('bad header length', dbf_edit('CPP.dbf', lambda d: (struct.pack_into(
            '<H', d, 8, le16(d, 8) + 5), d)[1]), 'CPP.dbf', True, []),
        ('bad record length', dbf_edit('CPP.dbf', lambda d: (struct.pack_into(
            '<H', d, 10, le16(d, 10) - 1), d)[1]), 'CPP.dbf', True, []),
        ('unknown field type', dbf_edit('CPP.dbf', put(subj_type, b'X')), 'CPP.dbf', True, []),
        ('wrong version byte', dbf_edit('CPP.dbf', put(0, b'\x30')), 'CPP.dbf', True, []),
        ('index flag cleared', dbf_edit('CPP.dbf', put(28, b'\x00')), 'CPP.dbf', True, []),
        ('garbage deletion flag', dbf_edit('CPP.dbf', lambda d: put(record_at(d, 3), b'X')(d)),
         'CPP.dbf', True, []),
        ('memo pointer past the end', dbf_edit('CPP.dbf', set_text_pointer('999999')),
         'CPP.dbf', True, [('CPP', 5, 'TEXT')]),
        ('memo pointer not a number', dbf_edit('CPP.dbf', set_text_pointer('12x4')),
         'CPP.dbf', True, [('CPP', 5, 'TEXT')]),
        ('memo block longer than the file', memo_too_long, 'CPP.fpt', True,
         [('CPP', 6, 'TEXT')]),
        ('next free block inside the memos', set_next_free(9), 'CPP.fpt', True, []),
        ('next free block past the end', set_next_free(0x00FFFFFF), 'CPP.fpt', True, []),
        ('cut implode stream', cut_text_stream, 'CPP.fpt', False, [('CPP', 7, 'TEXT')]),
        ('missing index', remove('CPP.cdx'), 'CPP.cdx', True, []),
        ('truncated index', truncate('CPP.cdx', 700), 'CPP.cdx', True, []),
        ('root page out of range', cdx_edit(root_out_of_range), 'CPP.cdx', True, []),
        ('looping sibling', cdx_edit(loop_sibling), 'CPP.cdx', True, []),
        ('keys out of order', cdx_edit(swap_leaves), 'CPP.cdx', True, []),
        ('key for a record past the end', cdx_edit(record_past_end(cpp_count)), 'CPP.cdx', True,
         []),
        ('record missing from a tag', cdx_edit(drop_last_key), 'CPP.cdx', True, []),
        ('main-table count wrong', set_msgcount, 'TOVEK.dbf', True, []),
        ('missing work table', remove('ASM.dbf'), 'TOVEK.dbf', False, [('ASM', None, None)]),
        ('interrupted append, record whole', interrupted_append(True), 'CPP.tjn', True, []),
        ('interrupted append, record cut', interrupted_append(False), 'CPP.tjn', True, []),
        ('stale intent file', stale_journal, 'CPP.tjn', True, []),
        ('leftover staged index', touch('CPP.cdx.new'), 'CPP.cdx.new', True, []),
    ]


def snapshot(directory):
    out = {}
    for root, _, files in os.walk(directory):
        for name in files:
            p = os.path.join(root, name)
            with open(p, 'rb') as f:
                out[os.path.relpath(p, directory)] = (hashlib.sha256(f.read()).hexdigest(),
                                                      os.stat(p).st_mtime_ns)
    return out


def run_check(tovekcheck, base, repair=False):
    cmd = [tovekcheck] + (['--repair'] if repair else []) + [base]
    res = subprocess.run(cmd, capture_output=True, timeout=300)
    return res.returncode, res.stdout.decode(errors='replace') + res.stderr.decode(errors='replace')


def lost(gone, table, rec_no, field):
    for t, r, f in gone:
        if t == table and (r is None or r == rec_no) and (f is None or f == field):
            return True
    return False


def compare(healthy, repaired, gone):
    """Every record of the healthy base that the damage did not destroy is
    in the repaired one, with the same fields and text."""
    problems = []
    for name in ALL_TABLES:
        want = dump(healthy, name)
        if tovtools._find(repaired, name + '.dbf') is None:
            if not lost(gone, name, None, None):
                problems.append('%s: table gone' % name)
            continue
        have = dump(repaired, name)
        for i, rec in enumerate(want, 1):
            if lost(gone, name, i, None):
                continue
            if i > len(have):
                problems.append('%s: record %d missing' % (name, i))
                continue
            differ = [f for f, v in rec.items() if f != 'MSGCOUNT' and
                      not lost(gone, name, i, f) and have[i - 1].get(f) != v]
            if differ:
                problems.append('%s: record %d differs in %s' % (name, i, ','.join(differ)))
    return problems[:8]


def backup_problems(base, damaged, output):
    """Every file the repair changed or removed was copied first, as it was,
    into the backup folder the output names."""
    after = snapshot(base)
    dirs = sorted({k.split(os.sep)[0] for k in after if k.startswith('tovekcheck-backup-')})
    changed = [k for k, v in damaged.items() if after.get(k, (None,))[0] != v[0]]
    problems = []
    if changed and not dirs:
        problems.append('changed %s without a copy' % changed)
    for d in dirs:
        if d not in output:
            problems.append('the output does not name %s' % d)
    for k in changed:
        copy = [a for a in after if a.startswith('tovekcheck-backup-') and
                os.path.basename(a) == os.path.basename(k)]
        if not copy or after[copy[0]][0] != damaged[k][0]:
            problems.append('%s changed, no copy of it as it was' % k)
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--tovek00', required=True)
    parser.add_argument('--tovekcheck', required=True)
    parser.add_argument('--data', required=True)
    parser.add_argument('--only', help='run the cases whose name holds this text')
    args = parser.parse_args()
    tovek00, tovekcheck = os.path.abspath(args.tovek00), os.path.abspath(args.tovekcheck)
    root = tempfile.mkdtemp(prefix='tovekcheck-')
    failures = []
    try:
        work = make_healthy(root, args.data, tovek00)
        healthy = os.path.join(work, 'BASE')
        before = snapshot(work)
        status, out = run_check(tovekcheck, healthy)
        if status != 0:
            failures.append('healthy base: status %d\n%s' % (status, out))
        if snapshot(work) != before:
            failures.append('healthy base: the check changed a file or its time')
        problems = independent_problems(healthy, ALL_TABLES)
        if problems:
            failures.append('healthy base: %s' % problems)
        # The base named by READER.INI in the current folder; usage errors.
        for cmd, cwd, want in (([tovekcheck], work, 0), ([tovekcheck, '--bogus'], work, 2),
                               ([tovekcheck, os.path.join(root, 'nowhere')], work, 2),
                               ([tovekcheck], root, 2), ([tovekcheck, healthy, healthy], work, 2)):
            res = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=300)
            if res.returncode != want:
                failures.append('%s in %s: status %d, not %d' % (cmd[1:], cwd, res.returncode, want))
        if snapshot(work) != before:
            failures.append('healthy base: a check changed a file or its time')
        cpp_count = len(dump(healthy, 'CPP'))

        cases = catalogue(cpp_count)
        print('%d damages' % len(cases))
        for name, damage, named, repairable, gone in cases:
            if args.only and args.only not in name:
                continue
            base = os.path.join(root, name.replace(' ', '_').replace(',', ''))
            shutil.copytree(healthy, base)
            damage(base)
            found = []
            status, out = run_check(tovekcheck, base)
            if status != 1:
                found.append('check: status %d, not 1' % status)
            if named not in out:
                found.append('check does not name %s' % named)
            damaged = snapshot(base)
            status, rep = run_check(tovekcheck, base, repair=True)
            if status != (0 if repairable else 1):
                found.append('repair: status %d' % status)
            found += backup_problems(base, damaged, rep)
            status, again = run_check(tovekcheck, base)
            if repairable and status != 0:
                found.append('check after the repair: status %d' % status)
            found += independent_problems(base, [t for t in ALL_TABLES
                                                 if not lost(gone, t, None, None)])
            found += compare(healthy, base, gone)
            print("%-36s %s" % (name, '; '.join(found) if found else 'ok'))
            if found:
                failures.append('%s:\n%s\n--- check\n%s--- repair\n%s--- again\n%s' %
                                (name, '\n'.join(found), out, rep, again))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print('FAILED: ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
