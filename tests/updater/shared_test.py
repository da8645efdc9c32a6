"""Shared use of one base by several processes.

1. An updater merges a few thousand snippets while the lister runs in a
   loop (record order and subject order by turns): every lister run ends
   with status 0 and lists whole snippets only, each once, each with the
   text of its packet record; afterwards the base holds every snippet once
   and tovekcheck passes it.
2. Two updaters at once on one base, from two current directories, with
   packets that share an area new to both: both end with status 0, nothing
   is lost, nothing stored twice, the counts are right, the indexes walk
   cleanly with Perl XBase::Index.
3. An updater that may wait only briefly for a base held by another
   process (one that locks the main table as FoxPro's FLOCK() does) stops with status 1 and a
   message, its packet and the base untouched; once the base is free it
   applies the packet.

Run with /usr/bin/python3.
"""
import argparse
import fcntl
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tovtools  # noqa: E402

TEMPLATES = {
    'INDEX.HDR': b'', 'INDEX.REC': b'', 'INDEX.FTR': b'', 'AREA.HDR': b'', 'AREA.FTR': b'',
    'AREA.REC': b'<r>$SUBJ$|$DESCR$</r>\n', 'MSG.HDR': b'',
}
RECORD = re.compile(rb'<r>(.*?)\|(.*?)</r>', re.S)
SUBJ = re.compile(rb'^Shared (\w+) (\d+)$')


def body(tag, n):
    return b'BODY-%s-%d-' % (tag, n) + b'x' * (n % 700) + b'-END-%s-%d' % (tag, n)


def packet(directory, tag, count, areas):
    recs = []
    for n in range(count):
        area = areas[n % len(areas)]
        recs.append({'FILENAME': area, 'AREA': 'Area ' + area, 'FROM': 'Author %d' % (n % 17),
                     'ADDR': '2:5020/%d' % n, 'SUBJ': 'Shared %s %d' % (tag, n),
                     'DATE': (2001, 1 + n % 12, 1 + n % 28), 'APDATE': (2001, 2, 1),
                     'PROJECT': '', 'ATTACHME': b'',
                     'TEXT': b'{>$Description}\r\n' + body(tag.encode(), n)})
    tovtools.write_packet(directory, recs)
    return recs


def make_site(root, base, areas):
    site = os.path.join(root, 'lister')
    www = os.path.join(site, 'WWW')
    for area in areas:
        os.makedirs(os.path.join(www, area.lower()))
    for name, text in TEMPLATES.items():
        with open(os.path.join(site, name), 'wb') as f:
            f.write(text)
    with open(os.path.join(site, 'AREAS.LST'), 'wb') as f:
        f.write(b'\r\n'.join(a.encode() for a in areas) + b'\r\n')
    ini = ('BaseDir = %s\r\nListDir = WWW\r\nImportDir = IMP\r\nExtractDir = EXT\r\n'
           'Snipets = 1000000\r\nIndexHeader = INDEX.HDR\r\nIndexRecord = INDEX.REC\r\n'
           'IndexFooter = INDEX.FTR\r\nAreaHeader = AREA.HDR\r\nAreaRecord = AREA.REC\r\n'
           'AreaFooter = AREA.FTR\r\nMsgHeader = MSG.HDR\r\nAreaList = AREAS.LST\r\n' % base)
    for d in ('IMP', 'EXT'):
        os.makedirs(os.path.join(site, d))
    return site, www, ini


def run_lister(tov2htm, site, ini, order):
    with open(os.path.join(site, 'TOV2HTM.INI'), 'w', newline='') as f:
        f.write(ini + 'MsgOrder = %d\r\n' % order)
    return subprocess.run([tov2htm, '*', '/S'], cwd=site, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)


def listing_problems(www, areas, tag):
    """Problems with the list pages of one lister run: every record whole,
    its text the packet's for its subject, no subject twice."""
    problems = []
    listed = 0
    for area in areas:
        page = os.path.join(www, area.lower(), 'index.htm')
        if not os.path.exists(page):
            continue
        with open(page, 'rb') as f:
            html = f.read()
        seen = set()
        for subj, descr in RECORD.findall(html):
            m = SUBJ.match(subj.strip())
            if not m:
                continue  # a snippet of the fixture base
            t, n = m.group(1), int(m.group(2))
            if (t, n) in seen:
                problems.append('%s: %s listed twice' % (area, subj))
            seen.add((t, n))
            if body(t, n) not in descr:
                problems.append('%s: %s listed with a text that is not its own (%r...)' %
                                (area, subj, descr[:60]))
        listed += len(seen)
        if html.count(b'<r>') != html.count(b'</r>'):
            problems.append('%s: a cut record block' % area)
    return problems, listed


def subjects(base, area):
    recs = tovtools.read_table(base, area)
    return [r['SUBJ'].rstrip() for r in recs], recs


def base_problems(base, areas, packets, tovekcheck):
    problems = []
    want = {}
    for recs in packets:
        for r in recs:
            want.setdefault(r['FILENAME'], []).append(r['SUBJ'].encode())
    counts = {}
    for r in tovtools.read_table(base, 'TOVEK'):
        counts[r['FILENAME'].strip().decode()] = int(r['MSGCOUNT'].strip() or b'0')
    for area in areas:
        try:
            subj, recs = subjects(base, area)
        except Exception as exc:  # a table the reader cannot read is a finding
            problems.append('%s: unreadable: %s %s' % (area, type(exc).__name__, exc))
            continue
        mine = [s for s in subj if s.startswith(b'Shared ')]
        if sorted(mine) != sorted(want.get(area, [])):
            problems.append('%s: %d shared snippets stored, %d in the packets, %d distinct' %
                            (area, len(mine), len(want.get(area, [])), len(set(mine))))
        live = sum(1 for r in recs if not r['_deleted'])
        if counts.get(area) != live:
            problems.append('%s: MSGCOUNT %s, %d live records' % (area, counts.get(area), live))
        problems += tovtools.check_index(base, area, recs)
    res = subprocess.run([tovekcheck, base], capture_output=True)
    if res.returncode != 0:
        problems.append('tovekcheck: %s' % res.stdout.decode(errors='replace'))
    return problems


def updater_dir(root, name, base):
    d = os.path.join(root, name)
    for sub in ('IMPORT', 'EXTRACT'):
        os.makedirs(os.path.join(d, sub))
    with open(os.path.join(d, 'READER.INI'), 'wb') as f:
        f.write(b'BaseDir = %s\r\nImportDir = IMPORT\r\nExtractDir = EXTRACT\r\n'
                b'ListDir = WWW\r\nLastUpdate = PREV\r\n' % base.encode())
    return d


def digest(directory, names):
    out = {}
    for n in names:
        p = os.path.join(directory, n)
        with open(p, 'rb') as f:
            out[n] = (hashlib.sha256(f.read()).hexdigest(), os.stat(p).st_mtime_ns)
    return out


def fresh_base(root, data):
    base = os.path.join(root, 'BASE')
    tovtools.copy_tree(os.path.join(data, 'fixtures', 'foreign-base', 'base'), base)
    return base


class Updater:
    """A tovek00 run in the background; its output goes to a file beside
    its folder, so that a long run never waits on a full pipe."""

    def __init__(self, tovek00, cwd, wait):
        env = dict(os.environ, TOVEK_LOCK_WAIT=str(wait))
        self.log = cwd + '.log'
        with open(self.log, 'wb') as out:
            self.proc = subprocess.Popen([tovek00], cwd=cwd, stdin=subprocess.DEVNULL, env=env,
                                         stdout=out, stderr=subprocess.STDOUT)

    def poll(self):
        return self.proc.poll()

    def finish(self):
        self.proc.wait(timeout=600)
        with open(self.log, 'rb') as f:
            return self.proc.returncode, f.read().decode(errors='replace')


def lister_during_update(args, root):
    base = fresh_base(root, args.data)
    areas = ['CPP', 'ASM', 'NEWONE']
    upd = updater_dir(root, 'upd', base)
    recs = packet(upd, 'L', args.snippets, areas)
    site, www, ini = make_site(root, base, areas)
    failures = []
    proc = Updater(args.tovek00, upd, 60)
    runs = 0
    counts = []
    while True:
        done = proc.poll() is not None
        res = run_lister(args.tov2htm, site, ini, runs % 3)
        runs += 1
        if res.returncode != 0:
            failures.append('lister run %d: status %d: %s' %
                            (runs, res.returncode, res.stdout.decode(errors='replace')[-500:]))
        problems, listed = listing_problems(www, areas, 'L')
        # The base only grows: a run that lists fewer snippets than the one
        # before it missed some (a tag read half-way through a change).
        if counts and listed < counts[-1]:
            problems.append('listed %d snippets after %d' % (listed, counts[-1]))
        counts.append(listed)
        failures += ['lister run %d: %s' % (runs, p) for p in problems[:5]]
        if done:
            break
    status, out = proc.finish()
    if status != 0:
        failures.append('updater: status %d: %s' % (status, out[-500:]))
    if counts[-1] != len(recs):
        failures.append('the last lister run, after the update, listed %d of %d' %
                        (counts[-1], len(recs)))
    failures += base_problems(base, areas, [recs], args.tovekcheck)
    print('lister during an update of %d snippets: %d lister runs, listed %s' %
          (len(recs), runs, counts))
    return failures


def two_updaters(args, root):
    base = fresh_base(root, args.data)
    a = updater_dir(root, 'A', base)
    b = updater_dir(root, 'B', base)
    pa = packet(a, 'A', args.snippets // 2, ['CPP', 'BOTHNEW'])
    pb = packet(b, 'B', args.snippets // 2, ['ASM', 'BOTHNEW'])
    first, second = Updater(args.tovek00, a, 300), Updater(args.tovek00, b, 300)
    failures = []
    for name, p in (('A', first), ('B', second)):
        status, out = p.finish()
        if status != 0:
            failures.append('updater %s: status %d: %s' % (name, status, out[-500:]))
        m = re.search(r'Snipets added:(\d+)', out)
        if not m or int(m.group(1)) != args.snippets // 2:
            failures.append('updater %s: %s' % (name, m.group(0) if m else 'no count'))
    failures += base_problems(base, ['CPP', 'ASM', 'BOTHNEW'], [pa, pb], args.tovekcheck)
    print('two updaters at once: %s' % ('both complete' if not failures else 'FAILED'))
    return failures


HOLDER = """
import fcntl, sys
f = open(sys.argv[1], 'r+b')
fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 0x07FFFFFF, 0x7FFFFFFE - 0x07FFFFFF)
print('held', flush=True)
sys.stdin.read()
"""


def hold_base_lock(base):
    """A process that holds the base as FoxPro's FLOCK() of the main table
    does: the file lock range of TOVEK.dbf, exclusive, until its input ends."""
    proc = subprocess.Popen([sys.executable, '-c', HOLDER, os.path.join(base, 'TOVEK.dbf')],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    if proc.stdout.readline().strip() != b'held':
        raise AssertionError('the holder could not lock the main table')
    return proc


def impatient_second(args, root):
    """An updater that finds the base held longer than it may wait stops
    with status 1 before its packet is touched; run again once the base is
    free, it applies the packet."""
    base = fresh_base(root, args.data)
    b = updater_dir(root, 'second', base)
    pb = packet(b, 'S', 50, ['ASM'])
    names = ['TOVEK00.dbf', 'TOVEK00.fpt', 'READER.INI']
    before = digest(b, names)
    holder = hold_base_lock(base)
    in_base = sorted(os.listdir(base))
    base_before = digest(base, in_base)
    began = time.time()
    status, out = Updater(args.tovek00, b, 1).finish()
    waited = time.time() - began
    failures = []
    if status != 1 or 'in use by process %d' % holder.pid not in out:
        failures.append('while the base is held: status %d: %s' % (status, out[-400:]))
    if waited < 0.9:
        failures.append('gave up after %.2f s, before its wait' % waited)
    if sorted(os.listdir(b)) != sorted(names + ['IMPORT', 'EXTRACT']) or digest(b, names) != before:
        failures.append('while the base is held: its folder changed: %s' % sorted(os.listdir(b)))
    if sorted(os.listdir(base)) != in_base or digest(base, in_base) != base_before:
        failures.append('while the base is held: the base changed')
    holder.communicate(b'')
    status, out = Updater(args.tovek00, b, 1).finish()
    if status != 0:
        failures.append('once the base is free: status %d: %s' % (status, out[-400:]))
    failures += base_problems(base, ['ASM'], [pb], args.tovekcheck)
    print('impatient second updater: %s' % '; '.join(
        line for line in out.splitlines() if 'Snipets added' in line))
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--tovek00', required=True)
    parser.add_argument('--tov2htm', required=True)
    parser.add_argument('--tovekcheck', required=True)
    parser.add_argument('--data', required=True)
    parser.add_argument('--snippets', type=int, default=3000)
    args = parser.parse_args()
    for name in ('tovek00', 'tov2htm', 'tovekcheck'):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    failures = []
    for scenario in (lister_during_update, two_updaters, impatient_second):
        root = tempfile.mkdtemp(prefix='tovek-shared-')
        try:
            failures += ['%s: %s' % (scenario.__name__, f) for f in scenario(args, root)]
        finally:
            shutil.rmtree(root, ignore_errors=True)
    for f in failures:
        print('FAILED: ' + f)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
