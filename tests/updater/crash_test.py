"""Crash test of tovek00: kills the updater (SIGKILL) at random moments while
it merges a large packet into a copy of a foreign snippet base, then checks
that every table of the base opens in our engine (updater_basecheck) and in
python3-dbfread, that both index tags of every table walk in order over
every record (our engine and Perl XBase::Index), and that every snippet that
was completely added (counted in its area's MSGCOUNT, which is raised last)
is in its work table whole: fields, text (StormLib's explode) and
attachment.

  /usr/bin/python3 crash_test.py --tovek00 BIN --basecheck BIN [--kills N]
      [--records N] [--seed N]

Prints one line per kill and a summary; exit status 1 when any check failed.
"""
import argparse
import os
import random
import shutil
import signal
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


def check(work, basecheck, packet, before):
    """Returns a list of problems found in the base of `work`."""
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
        problems += tovtools.check_index(base, name, theirs)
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
    for area in AREAS:
        want = [r for r in complete if r['FILENAME'] == area]
        have = views.get(area, [])[before['sizes'].get(area, 0):]
        extra = len(have) - len(want)
        next_area = live[added]['FILENAME'] if added < len(live) else None
        if extra < 0 or extra > (1 if area == next_area else 0):
            problems.append('%s: %d new records for %d complete snippets' %
                            (area, len(have), len(want)))
        for i, (got, rec) in enumerate(zip(have, want)):
            if (got['SUBJ'].rstrip() != rec['SUBJ'].encode() or got['TEXT'] != rec['TEXT'] or
                    got['ATTACHME'] != rec['ATTACHME'] or got['NEW'] != b'T'):
                problems.append('%s: snippet %d differs from the packet' % (area, i + 1))
    return problems, added


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--tovek00', required=True)
    parser.add_argument('--basecheck', required=True)
    parser.add_argument('--shared', default=os.path.join(tovtools.HERE, '..', '..', '..', 'shared'))
    parser.add_argument('--kills', type=int, default=12)
    parser.add_argument('--records', type=int, default=1500)
    parser.add_argument('--seed', type=int, default=int(time.time()))
    args = parser.parse_args()
    tovek00, basecheck = os.path.abspath(args.tovek00), os.path.abspath(args.basecheck)
    rng = random.Random(args.seed)
    print('seed %d, %d records, %d kills' % (args.seed, args.records, args.kills))

    root = tempfile.mkdtemp(prefix='tovek00-crash-')
    try:
        template = os.path.join(root, 'template')
        os.makedirs(template)
        for d in ('IMPORT', 'EXTRACT'):
            os.makedirs(os.path.join(template, d))
        tovtools.copy_tree(os.path.join(args.shared, 'fixtures', 'foreign-base', 'base'),
                           os.path.join(template, 'BASE'))
        with open(os.path.join(template, 'READER.INI'), 'wb') as f:
            f.write(ini())
        packet = make_packet(template, args.records, rng)
        base = os.path.join(template, 'BASE')
        before = {'counts': {}, 'sizes': {}}
        for rec in tovtools.read_table(base, 'TOVEK'):
            key = rec['FILENAME'].decode().strip().upper()
            before['counts'][key] = count_of(rec)
        for area in AREAS:
            if os.path.exists(os.path.join(base, area + '.dbf')):
                before['sizes'][area] = len(tovtools.read_table(base, area))

        # A full run gives the time over which the kills are spread.
        full = os.path.join(root, 'full')
        prepare(template, full)
        start = time.monotonic()
        proc = subprocess.run([tovek00], cwd=full, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=600)
        duration = time.monotonic() - start
        problems, added = check(full, basecheck, packet, before)
        live = len([r for r in packet if not r.get('_deleted')])
        print('full run: status %d, %.2f s, %d of %d snippets added, %s' %
              (proc.returncode, duration, added, live, problems or 'sound'))
        failed = bool(problems) or proc.returncode != 0 or added != live

        for k in range(args.kills):
            work = os.path.join(root, 'kill%d' % k)
            prepare(template, work)
            delay = rng.uniform(0.05, 1.0) * duration
            p = subprocess.Popen([tovek00], cwd=work, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(delay)
            p.send_signal(signal.SIGKILL)
            p.wait()
            problems, added = check(work, basecheck, packet, before)
            print('kill %2d after %.3f s: %d snippets complete, %s' %
                  (k + 1, delay, added, '; '.join(problems) if problems else 'sound'))
            failed = failed or bool(problems)
            shutil.rmtree(work)
        print('FAILED' if failed else 'all sound')
        return 1 if failed else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main())
