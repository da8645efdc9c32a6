"""Crash test of tovek00: kills the updater (SIGKILL) while it merges a large
packet into a copy of a foreign snippet base, at chosen file writes: strace
stops the process just before its n-th pwrite, so every kill point is
repeatable. The points are every write from the first new area's entry in
the main table until its first snippet is counted (the main-table record,
the first append and both counts), plus --kills points drawn over the whole
run. Not covered: the writes that create a new area's table and index (a
process stopped between the index's creation and its second tag leaves an
index with one tag, which only the next run's opening of that area
completes, not the plain reopening checked here).

After each kill the next steps of a user are taken and checked:
  1. every table is opened for writing by our engine and closed again
     (updater_basecheck --open), which finishes an update left half done;
     then every table must open in our engine (updater_basecheck) and in
     python3-dbfread, both index tags of every table must walk in order with
     exactly one entry per record and keys equal to the records' fields
     (our engine and Perl XBase::Index), and every snippet that was
     completely added (counted in its area's MSGCOUNT, which is raised last)
     must be in its work table whole: fields, text (StormLib's explode) and
     attachment;
  2. tovek00 is run again with a packet of the snippets not yet counted;
     then the same checks must find every snippet of the packet in the base
     and counted once.

  /usr/bin/python3 crash_test.py --tovek00 BIN --basecheck BIN [--kills N]
      [--records N] [--seed N]

Prints one line per kill and a summary; exit status 1 when any check failed.
Needs strace (a missing one is a failure, not a skip).
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tovtools  # noqa: E402

AREAS = ['CPP', 'ASM', 'PASCAL', 'NEWONE', 'NEWTWO']


def make_packet(directory, count, rng):
    recs = []
    for n in range(count):
        area = AREAS[n % len(AREAS)] if rng.random() < 0.8 else rng.choice(AREAS)
        rec = {'FILENAME': area, 'AREA': 'Area ' + area, 'FROM': 'Author %d' % rng.randrange(50),
               'ADDR': '2:5020/%d' % n, 'SUBJ': 'Subject %05d %s' % (rng.randrange(10 ** 5), area),
               'DATE': (1999, 1 + n % 12, 1 + n % 28), 'APDATE': (2000, 1, 1 + n % 28),
               'PROJECT': '', 'ATTACHME': b'',
               'TEXT': (('Snippet %d of the crash test\r\n' % n) * rng.randrange(1, 80)).encode()}
        if n % 7 == 3:
            rec['PROJECT'] = 'p%05d.zip' % n
            rec['ATTACHME'] = os.urandom(rng.randrange(1, 5000))
        if n % 31 == 5:
            rec['_deleted'] = True
        recs.append(rec)
    tovtools.write_packet(directory, recs)
    return recs


def ini():
    return (b'BaseDir = BASE\r\nImportDir = IMPORT\r\nExtractDir = EXTRACT\r\n'
            b'ListDir = WWW\r\nMsgOrder = 0\r\nLastUpdate = PREV\r\n')


def prepare(template, work):
    shutil.copytree(template, work)


def count_of(rec):
    value = rec['MSGCOUNT'].strip()
    return int(value) if value else 0


def same_snippet(got, rec):
    return (got['SUBJ'].rstrip() == rec['SUBJ'].encode() and got['TEXT'] == rec['TEXT'] and
            got['ATTACHME'] == rec['ATTACHME'])


def compare_area(area, have, want, spare_at_end, spare_inside):
    """Problems when the new records `have` of an area are not the snippets
    `want` in order, each whole and marked new. An interrupted snippet may
    have been appended but not yet counted: one such record is allowed at
    the end (spare_at_end) or, after a second run added it again, as a copy
    of the snippet that follows it (spare_inside)."""
    problems = []
    extra = len(have) - len(want)
    if extra == 1 and spare_inside:
        i = next((i for i in range(len(want)) if not same_snippet(have[i], want[i])), len(want))
        if i > 0 and same_snippet(have[i], want[i - 1]):
            # The first copy may lack the NEW mark: the run stopped before it.
            have = have[:i - 1] + have[i:]
        extra = len(have) - len(want)
    if extra < 0 or extra > (1 if spare_at_end else 0):
        problems.append('%s: %d new records for %d complete snippets' %
                        (area, len(have), len(want)))
    for i, (got, rec) in enumerate(zip(have, want)):
        if not same_snippet(got, rec) or got['NEW'] != b'T':
            problems.append('%s: snippet %d differs from the packet' % (area, i + 1))
    return problems


def check(work, basecheck, packet, before, resumed=False):
    """Returns a list of problems found in the base of `work` and the number
    of snippets counted as added."""
    base = os.path.join(work, 'BASE')
    problems = []
    tables = sorted(e[:-4] for e in os.listdir(base)
                    if e.lower().endswith('.dbf') and e.upper() != 'TOVEK00.DBF')
    views = {}
    for name in tables:
        try:
            theirs = tovtools.read_table(base, name)
        except Exception as e:  # any failure to read is a finding
            problems.append('%s: python3-dbfread: %s' % (name, e))
            continue
        try:
            ours = tovtools.engine_view(basecheck, base, name)
        except AssertionError as e:
            problems.append(str(e).strip())
            ours = None
        if ours is not None and len(ours) != len(theirs):
            problems.append('%s: our engine sees %d records, dbfread %d' %
                            (name, len(ours), len(theirs)))
        try:
            problems += tovtools.check_index(base, name, theirs)
        except subprocess.CalledProcessError as e:
            problems.append('%s: XBase::Index cannot walk the index: %s' %
                            (name, e.stderr.decode(errors='replace').strip()))
        views[name.upper()] = theirs
    main = views.get('TOVEK')
    if main is None:
        return problems + ['main table missing'], 0
    counts = {}
    for rec in main:
        key = rec['FILENAME'].decode('cp866').strip().upper()
        counts[key] = counts.get(key, 0) + count_of(rec)
    added = sum(counts.get(a, 0) - before['counts'].get(a, 0) for a in AREAS)
    live = [r for r in packet if not r.get('_deleted')]
    complete = live[:added]
    next_area = live[added]['FILENAME'] if added < len(live) else None
    for area in AREAS:
        want = [r for r in complete if r['FILENAME'] == area]
        have = views.get(area, [])[before['sizes'].get(area, 0):]
        problems += compare_area(area, have, want, area == next_area, resumed)
    return problems, added


def repair_pass(work, basecheck):
    """Opens every table of the base for writing with our engine, as the
    next program run does; returns problems reported by the open."""
    base = os.path.join(work, 'BASE')
    problems = []
    for entry in sorted(os.listdir(base)):
        if entry.lower().endswith('.dbf') and entry.upper() != 'TOVEK00.DBF':
            res = subprocess.run([basecheck, '--open', base, entry[:-4]], capture_output=True)
            if res.returncode != 0:
                problems.append('%s: reopening failed: %s' %
                                (entry, res.stdout.decode(errors='replace').strip()))
    return problems


def strace_run(tovek00, cwd, log=None, kill_at=None):
    """Runs tovek00 under strace; with kill_at it is killed (SIGKILL) just
    before its kill_at-th pwrite. Returns the exit status."""
    cmd = ['strace', '-f', '-qq', '-y', '-e', 'trace=pwrite64', '-o', log or os.devnull]
    if kill_at is not None:
        cmd += ['-e', 'inject=pwrite64:signal=KILL:when=%d' % kill_at]
    # The leak checker of a sanitizer build cannot run under a tracer; the
    # untraced second runs keep it.
    env = dict(os.environ)
    env['ASAN_OPTIONS'] = ':'.join(filter(None, [env.get('ASAN_OPTIONS'), 'detect_leaks=0']))
    res = subprocess.run(cmd + [tovek00], cwd=cwd, stdin=subprocess.DEVNULL, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=600)
    return res.returncode


# Writes from a new area's entry in the main table until its first snippet
# is counted there.
NEW_AREA_WRITES = 40

WRITE = re.compile(r'pwrite64\(\d+<([^>]*)>')


def written_files(log):
    """Base names of the files written, one per pwrite, in order."""
    names = []
    with open(log) as f:
        for line in f:
            m = WRITE.search(line)
            if m:
                names.append(os.path.basename(m.group(1)).upper())
    return names


def kill_points(writes, extra, rng):
    """Every write from the first new area's entry in the main table until
    its first snippet is counted, and `extra` drawn at random; none while a
    new area's table and index are being created (see the note above)."""
    creating = set()
    for area in AREAS:
        made = [i for i, w in enumerate(writes) if w.startswith(area + '.')]
        if made and area not in ('CPP', 'ASM', 'PASCAL'):
            start = made[0]
            end = next(i for i in range(start, len(writes)) if writes[i].startswith('TOVEK.'))
            creating.update(range(start + 1, end + 1))
    first = next(i for i, w in enumerate(writes, 1) if i in creating)
    while first in creating:
        first += 1
    points = [n for n in range(first, first + NEW_AREA_WRITES) if n not in creating]
    others = [n for n in range(1, len(writes) + 1) if n not in creating and n not in points]
    points += sorted(rng.sample(others, min(extra, len(others))))
    return points


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--tovek00', required=True)
    parser.add_argument('--basecheck', required=True)
    parser.add_argument('--data', default=os.path.join(tovtools.HERE, '..', 'data'))
    parser.add_argument('--kills', type=int, default=12, help='kill points drawn at random')
    parser.add_argument('--records', type=int, default=1500)
    parser.add_argument('--seed', type=int, default=int(time.time()))
    args = parser.parse_args()
    tovek00, basecheck = os.path.abspath(args.tovek00), os.path.abspath(args.basecheck)
    if shutil.which('strace') is None:
        print('strace is missing: the crash test needs it')
        return 1
    rng = random.Random(args.seed)
    print('seed %d, %d records' % (args.seed, args.records))

    root = tempfile.mkdtemp(prefix='tovek00-crash-')
    try:
        template = os.path.join(root, 'template')
        os.makedirs(template)
        for d in ('IMPORT', 'EXTRACT'):
            os.makedirs(os.path.join(template, d))
        tovtools.copy_tree(os.path.join(args.data, 'fixtures', 'foreign-base', 'base'),
                           os.path.join(template, 'BASE'))
        with open(os.path.join(template, 'READER.INI'), 'wb') as f:
            f.write(ini())
        packet = make_packet(template, args.records, rng)
        live = [r for r in packet if not r.get('_deleted')]
        base = os.path.join(template, 'BASE')
        before = {'counts': {}, 'sizes': {}}
        for rec in tovtools.read_table(base, 'TOVEK'):
            key = rec['FILENAME'].decode().strip().upper()
            before['counts'][key] = count_of(rec)
        for area in AREAS:
            if os.path.exists(os.path.join(base, area + '.dbf')):
                before['sizes'][area] = len(tovtools.read_table(base, area))

        # A full run, traced: its writes give the kill points.
        full = os.path.join(root, 'full')
        prepare(template, full)
        log = os.path.join(root, 'writes.log')
        status = strace_run(tovek00, full, log=log)
        writes = written_files(log)
        problems, added = check(full, basecheck, packet, before)
        print('full run: status %d, %d writes, %d of %d snippets added, %s' %
              (status, len(writes), added, len(live), problems or 'sound'))
        failed = bool(problems) or status != 0 or added != len(live)
        points = kill_points(writes, args.kills, rng)
        print('%d kill points' % len(points))

        unsound = 0
        for n in points:
            work = os.path.join(root, 'kill%d' % n)
            prepare(template, work)
            strace_run(tovek00, work, kill_at=n)
            problems = repair_pass(work, basecheck)
            found, added = check(work, basecheck, packet, before)
            problems += found
            line = 'kill before write %d (%s): %d snippets complete' % (n, writes[n - 1], added)
            if added < len(live):
                # The user runs the update again with the snippets not yet in.
                tovtools.write_packet(work, live[added:])
                res = subprocess.run([tovek00], cwd=work, stdin=subprocess.DEVNULL,
                                     capture_output=True, timeout=600)
                found, total = check(work, basecheck, live, before, resumed=True)
                if res.returncode != 0:
                    found.append('second run: status %d' % res.returncode)
                if total != len(live):
                    found.append('second run: %d of %d snippets counted' % (total, len(live)))
                problems += ['after the second run: ' + p for p in found]
            print('%s, %s' % (line, '; '.join(problems) if problems else 'sound'))
            unsound += bool(problems)
            shutil.rmtree(work)
        print('%d kills, %d left an unsound base' % (len(points), unsound))
        failed = failed or unsound > 0
        print('FAILED' if failed else 'all sound')
        return 1 if failed else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
