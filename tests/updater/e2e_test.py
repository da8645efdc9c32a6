"""End-to-end runs of tovek00 in temporary directories, answers on standard
input ('\\r' answers yes; ESC or end of input answers no). After each run the
base is read by our engine (updater_basecheck) and by python3-dbfread, texts
are unpacked with StormLib's explode, indexes walked with Perl XBase::Index,
and READER.INI / READER.BAK compared byte for byte. Packets are written by
python3-dbf with texts packed by StormLib's implode.

  /usr/bin/python3 e2e_test.py --tovek00 BIN --basecheck BIN [unittest args]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tovtools  # noqa: E402

TOVEK00 = BASECHECK = None
FOREIGN_BASE = None  # the snippet base written by another engine (tests/data/fixtures)

YES, NO = b'\r', b'\x1b'


def ini_text(base='BASE', extract='EXTRACT', imp='IMPORT', lst='WWW', area_order='1',
             msg_order='0', last='PREV01', extra=''):
    lines = ['[ Work Pathes ]', 'BaseDir = ' + base, 'ExtractDir = ' + extract,
             'ImportDir = ' + imp, 'ListDir = ' + lst, 'AreaOrder = ' + area_order,
             'MsgOrder = ' + msg_order, 'Snipets = 10', 'MirtuDir = D:\\COLL',
             'LastUpdate = ' + last]
    return ('\r\n'.join(lines) + '\r\n' + extra).encode('cp866')


def written_ini(base='BASE', extract='EXTRACT', imp='IMPORT', lst='WWW', area_order='1',
                msg_order='0', last='TOVEK00'):
    """The 32 lines the updater writes after a successful run."""
    lines = [
        ';------- TOVEK Reader Configure Parameters --------------------------',
        '',
        '[ Work Pathes ]',
        'BaseDir    = ' + base + '  // Path to DataBases',
        'ExtractDir = ' + extract + '  // Extract Project Directory',
        'ImportDir  = ' + imp + '  // Import File Directory',
        'DocDir     =              // Document Directory',
        'ListDir    = ' + lst + '  // Path to HTML Lists',
        '',
        '[ Area & Msg Parameters ]',
        ';AreaOrder  = 0          // Not Ordered Area List (default)',
        ';AreaOrder  = 1          // Order Area List by DESCRIPTION',
        ';AreaOrder  = 2          // Order Area List by AREAID',
        'AreaOrder  = ' + area_order + '          // Order Area List by',
        ';MsgOrder   = 0          // Not Ordered Msg List (default)',
        ';MsgOrder   = 1          // Order Msg List by FROM',
        ';MsgOrder   = 2          // Order Msg List by SUBJECT',
        'MsgOrder  = ' + msg_order + '          // Order Msg List by',
        '',
        ';------- TOVEK to HTML Converter Configure Parameters -----------------',
        'AreaList     = AREAS.LST',
        'AreaHeader   = AREA.HDR',
        'AreaFooter   = AREA.FTR',
        'AreaRecord   = AREA.REC',
        'IndexHeader  = INDEX.HDR',
        'IndexFooter  = INDEX.FTR',
        'IndexRecord  = INDEX.REC',
        'MsgHeader    = BODY.HDR',
        'MsgFooter    = BODY.FTR',
        'Snipets      = 25         // Snipets Per Page',
        '',
        'LastUpdate = ' + last + '    // Last updated by putch "PATCHNAME" (w/o .ext)',
    ]
    assert len(lines) == 32
    return ''.join(line + '\r\n' for line in lines).encode('cp866')


def text(n, size=300):
    """A snippet text with CR LF lines, code page 866 letters included."""
    line = ('Snippet %d: \x8f\xe0\xa8\xa2\xa5\xe2 {>$ABOUT} loop i := %d to n do ' % (n, n))
    body = (line.encode('latin-1') + b'\r\n') * (size // len(line) + 1)
    return body[:size]


def snippet(area, n, descr=None, project='', attachment=b'', deleted=False, txt=None):
    rec = {'FILENAME': area, 'AREA': descr if descr is not None else 'Area ' + area,
           'FROM': 'Author %d' % n, 'ADDR': '2:5020/%d' % n, 'SUBJ': 'Subject %03d' % n,
           'DATE': (1999, 12, (n % 28) + 1), 'APDATE': (2000, 1, (n % 28) + 1),
           'PROJECT': project, 'TEXT': text(n) if txt is None else txt,
           'ATTACHME': attachment}
    if deleted:
        rec['_deleted'] = True
    return rec


def read_file(directory, name):
    with open(os.path.join(directory, name), 'rb') as f:
        return f.read()


def pad(value, width):
    return value.encode('cp866').ljust(width, b' ')[:width]


class Run:
    def __init__(self, proc, cwd):
        self.status = proc.returncode
        self.out = proc.stdout.decode('utf-8', errors='replace')
        self.err = proc.stderr.decode('utf-8', errors='replace')
        self.cwd = cwd

    def lines(self):
        return [line.rstrip('\r') for line in self.out.split('\n')]


class UpdaterCase(unittest.TestCase):
    """Set-up and checks of the updater's end-to-end runs."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix='tovek00-')
        self.base = os.path.join(self.dir, 'BASE')

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    # ---- set-up helpers
    def disk(self, ini=None, dirs=True, base_from=None):
        with open(os.path.join(self.dir, 'READER.INI'), 'wb') as f:
            f.write(ini if ini is not None else ini_text())
        if base_from:
            tovtools.copy_tree(base_from, self.base)
        if dirs:
            for d in ('BASE', 'IMPORT', 'EXTRACT'):
                os.makedirs(os.path.join(self.dir, d), exist_ok=True)

    def packet(self, records, **kw):
        tovtools.write_packet(self.dir, records, **kw)

    def run_updater(self, answers=b''):
        proc = subprocess.run([TOVEK00], cwd=self.dir, input=answers, capture_output=True,
                              timeout=300)
        return Run(proc, self.dir)

    # ---- checks
    def table(self, name):
        """The table read by python3-dbfread, after checking that our engine
        reads the same and that both index tags walk in order."""
        theirs = tovtools.read_table(self.base, name)
        ours = tovtools.engine_view(BASECHECK, self.base, name)
        self.assertEqual(len(ours), len(theirs), name)
        for i, (a, b) in enumerate(zip(ours, theirs), 1):
            for field, value in a.items():
                self.assertEqual(value, b[field], '%s record %d field %s' % (name, i, field))
        self.assertEqual(tovtools.check_index(self.base, name, theirs), [])
        return theirs

    def areas(self):
        """FILENAME -> (MSGCOUNT, AREA) of the live main-table records."""
        out = {}
        for rec in self.table('TOVEK'):
            if rec['_deleted']:
                continue
            key = rec['FILENAME'].decode('cp866').strip()
            self.assertNotIn(key, out, 'area listed twice')
            count = rec['MSGCOUNT'].strip()
            out[key] = (int(count) if count else 0, rec['AREA'].decode('cp866').rstrip())
        return out

    def assert_snippet(self, got, want):
        for field, width in (('FROM', 25), ('ADDR', 35), ('SUBJ', 52)):
            self.assertEqual(got[field], pad(want[field], width), field)
        for field in ('DATE', 'APDATE'):
            self.assertEqual(got[field], b'%04d%02d%02d' % want[field], field)
        self.assertEqual(got['TEXT'], want['TEXT'])
        self.assertEqual(got['ATTACHME'], want['ATTACHME'])
        project = want['PROJECT'].strip().upper() if want['ATTACHME'] else want['PROJECT']
        self.assertEqual(got['PROJECT'], pad(project, 12))
        self.assertEqual(got['NEW'], b'T')
        self.assertFalse(got['_deleted'])

    def assert_applied(self, run, added, last='TOVEK00', **ini):
        self.assertEqual(run.status, 0, run.out + run.err)
        self.assertIn('Snipets added:%d' % added, run.lines())
        self.assertEqual(run.lines()[-2:], ['All done.', ''])
        with open(os.path.join(self.dir, 'READER.INI'), 'rb') as f:
            self.assertEqual(f.read(), written_ini(last=last, **ini))
        for d in (self.dir, self.base):
            left = [e for e in os.listdir(d) if e.upper().startswith('TOVEK00.')]
            self.assertEqual(left, [], 'packet files left in ' + d)

    def assert_partial(self, run, added, left, causes):
        """Status 2: `added` stored, `left` records left in the packet of the
        current directory, the summary naming each cause with its count;
        READER.INI not rewritten."""
        self.assertEqual(run.status, 2, run.out + run.err)
        self.assertIn('Snipets added:%d' % added, run.lines())
        summary = [line for line in run.lines() if line.startswith('Error: not stored: ')]
        self.assertEqual(len(summary), 1, run.out)
        self.assertIn('not stored: %d (' % left, summary[0])
        for cause, n in causes.items():
            self.assertIn('%d %s' % (n, cause), summary[0])
        self.assertEqual(run.lines()[-2:], ['Done, with errors.', ''])
        self.assertNotIn('LastUpdate = TOVEK00', read_file(self.dir, 'READER.INI').decode('cp866'))
        self.assertEqual(len(self.leftover()), left)
        left_in_base = [e for e in os.listdir(self.base) if e.upper().startswith('TOVEK00.')]
        if not os.path.samefile(self.base, self.dir):
            self.assertEqual(left_in_base, [])

    def leftover(self):
        """Live records of the packet in the current directory (none when it is gone)."""
        if not any(e.upper() == 'TOVEK00.DBF' for e in os.listdir(self.dir)):
            return []
        return [r for r in tovtools.read_table(self.dir, 'TOVEK00', unpack=False)
                if not r['_deleted']]

    def assert_each_once(self, recs, earlier=0, damaged=()):
        """Every live packet record is either stored whole in its area exactly
        once or in the packet left in the current directory, never both and
        never neither; every count equals its table's records (`earlier`
        records of other runs are in the base besides). Returns the stored
        and the left identifiers (ADDR)."""
        stored, others = {}, 0
        for area, (count, _descr) in self.areas().items():
            if area in damaged:  # unreadable: it cannot have taken a record
                continue
            rows = [r for r in self.table(area) if not r['_deleted']]
            self.assertEqual(count, len(rows), 'count of ' + area)
            for row in rows:
                addr = row['ADDR'].decode('cp866').strip()
                if not any(addr == r['ADDR'] for r in recs):
                    others += 1
                    continue
                self.assertNotIn(addr, stored, 'stored twice')
                stored[addr] = (area, row)
        self.assertEqual(others, earlier)
        left = {}
        for row in self.leftover():
            addr = row['ADDR'].decode('cp866').strip()
            self.assertNotIn(addr, left, 'left twice')
            left[addr] = row
        for want in recs:
            if want.get('_deleted'):
                continue
            addr = want['ADDR']
            self.assertTrue((addr in stored) != (addr in left),
                            '%s: stored %s, left %s' % (addr, addr in stored, addr in left))
            if addr in stored:
                area, row = stored[addr]
                self.assertEqual(area.upper(), want['FILENAME'].upper())
                self.assert_snippet(row, want)
            else:
                row = left[addr]
                self.assertEqual(row['FILENAME'], pad(want['FILENAME'], 12))
                self.assertEqual(row['SUBJ'], pad(want['SUBJ'], 52))
                # The packed text is kept as the packet had it.
                self.assertEqual(row['TEXT'], tovtools.implode(want['TEXT']))
                self.assertEqual(row['ATTACHME'], want['ATTACHME'])
        return set(stored), set(left)

    def assert_untouched(self, ini_before):
        with open(os.path.join(self.dir, 'READER.INI'), 'rb') as f:
            self.assertEqual(f.read(), ini_before)
        self.assertFalse(os.path.exists(os.path.join(self.dir, 'READER.BAK')))



class UpdaterTest(UpdaterCase):
    def test_fresh_disk_asks_and_creates_everything(self):
        self.disk(dirs=False)
        recs = [snippet('CPP', 1), snippet('ASM', 2), snippet('CPP', 3, descr='C and C++')]
        self.packet(recs)
        run = self.run_updater(YES * 4)
        self.assert_applied(run, 3)
        for d in ('BASE', 'IMPORT', 'EXTRACT'):
            self.assertTrue(os.path.isdir(os.path.join(self.dir, d)), d)
        with open(os.path.join(self.dir, 'READER.BAK'), 'rb') as f:
            self.assertEqual(f.read(), ini_text())
        self.assertEqual(self.areas(), {'CPP': (2, 'Area CPP'), 'ASM': (1, 'Area ASM')})
        cpp = self.table('CPP')
        self.assertEqual(len(cpp), 2)
        self.assert_snippet(cpp[0], recs[0])
        self.assert_snippet(cpp[1], recs[2])
        self.assert_snippet(self.table('ASM')[0], recs[1])
        out = run.lines()
        self.assertIn('Updating current TOVEK bases with "TOVEK00"', out)
        self.assertEqual([line for line in out if line.startswith('Adding')],
                         ['Adding to "CPP" ...ok.', 'Adding to "ASM" ...ok.',
                          'Adding to "CPP" ...ok.'])
        self.assertEqual(out[:2], ['------------TOVEK00---------------', 'TOVEK update of 2000'])

    def test_help_and_version_touch_nothing(self):
        ini = ini_text()
        self.disk(ini=ini, dirs=False)
        self.packet([snippet('CPP', 1)])
        before = sorted(os.listdir(self.dir))
        for arg, want in (('--help', 'Usage: tovek00'), ('--version', 'tovek00 ')):
            proc = subprocess.run([TOVEK00, arg], cwd=self.dir, input=b'', capture_output=True,
                                  timeout=60)
            self.assertEqual(proc.returncode, 0, arg)
            self.assertTrue(proc.stdout.decode().startswith(want), arg)
        self.assertEqual(sorted(os.listdir(self.dir)), before)
        self.assert_untouched(ini)

    def test_refusing_the_main_table_ends_with_status_1(self):
        self.disk()
        self.packet([snippet('CPP', 1)])
        before = {e: read_file(self.dir, e) for e in ('TOVEK00.dbf', 'TOVEK00.fpt')}
        run = self.run_updater(NO)
        self.assertEqual(run.status, 1)
        self.assertFalse(os.path.exists(os.path.join(self.base, 'TOVEK.dbf')))
        # The base is checked before the packet moves: it stays where it was.
        self.assertEqual({e: read_file(self.dir, e) for e in before}, before)
        self.assertEqual(os.listdir(self.base), [])

    def test_refusing_a_directory_changes_nothing(self):
        ini = ini_text()
        self.disk(ini=ini, dirs=False)
        self.packet([snippet('CPP', 1)])
        run = self.run_updater(NO)
        self.assertEqual(run.status, 0)
        self.assertIn('Sorry, No work directories :-(', run.out)
        self.assertFalse(os.path.exists(self.base))
        self.assert_untouched(ini)
        self.assertTrue(os.path.exists(os.path.join(self.dir, 'TOVEK00.dbf')))

    def test_existing_and_new_areas(self):
        self.disk(base_from=FOREIGN_BASE)
        before_areas = self.areas()
        before_cpp = self.table('CPP')
        recs = [snippet('CPP', 1, project='tool.zip', attachment=bytes(range(256)) * 300),
                snippet('NEWAREA', 2, descr='Новая область'), snippet('CPP', 3),
                snippet('NEWAREA', 4)]
        self.packet(recs)
        run = self.run_updater()
        self.assert_applied(run, 4)
        areas = self.areas()
        self.assertEqual(areas['CPP'][0], before_areas['CPP'][0] + 2)
        self.assertEqual(areas['NEWAREA'], (2, 'Новая область'))
        for other in ('ASM', 'PASCAL'):
            self.assertEqual(areas[other], before_areas[other])
        cpp = self.table('CPP')
        self.assertEqual(len(cpp), len(before_cpp) + 2)
        self.assertEqual(cpp[:len(before_cpp)], before_cpp)
        self.assert_snippet(cpp[-2], recs[0])
        self.assert_snippet(cpp[-1], recs[2])
        new = self.table('NEWAREA')
        self.assert_snippet(new[0], recs[1])
        self.assert_snippet(new[1], recs[3])

    def test_lower_case_identifier_finds_its_area(self):
        self.disk(base_from=FOREIGN_BASE)
        before = self.areas()
        recs = [snippet('cpp', 1), snippet('  fresh  ', 2), snippet('Fresh', 3),
                snippet('LONGAREANAME', 4)]
        self.packet(recs)
        run = self.run_updater()
        self.assert_applied(run, 4)
        areas = self.areas()
        self.assertEqual(areas['CPP'][0], before['CPP'][0] + 1)
        self.assertNotIn('cpp', areas)
        self.assertEqual(areas['fresh'][0], 2)
        self.assertEqual(areas['LONGAREA'][0], 1)
        self.assert_snippet(self.table('CPP')[-1], recs[0])
        fresh = self.table('fresh')
        self.assertEqual(len(fresh), 2)
        self.assert_snippet(fresh[1], recs[2])
        self.assertIn('Adding to "fresh" ...ok.', run.lines())

    def test_attachments_never_touch_user_files(self):
        self.disk()
        user_file = os.path.join(self.dir, 'tool.zip')
        with open(user_file, 'wb') as f:
            f.write(b'the user\'s own file')
        big = os.urandom(200000)
        recs = [snippet('CPP', 1, project='tool.zip', attachment=big),
                snippet('CPP', 2, project='', attachment=b'PK\x03\x04 nameless'),
                snippet('CPP', 3, project='notes.txt'),
                snippet('CPP', 4, txt=b'')]
        self.packet(recs)
        run = self.run_updater(YES)
        self.assert_applied(run, 4)
        with open(user_file, 'rb') as f:
            self.assertEqual(f.read(), b'the user\'s own file')
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ['BASE', 'EXTRACT', 'IMPORT', 'READER.BAK', 'READER.INI', 'tool.zip'])
        cpp = self.table('CPP')
        for got, want in zip(cpp, recs):
            self.assert_snippet(got, want)
        self.assertEqual(cpp[0]['PROJECT'], pad('TOOL.ZIP', 12))
        self.assertEqual(cpp[1]['ATTACHME'], b'PK\x03\x04 nameless')
        self.assertEqual(cpp[2]['PROJECT'], pad('notes.txt', 12))

    def test_deleted_packet_records_are_skipped(self):
        self.disk()
        recs = [snippet('CPP', 1, deleted=True), snippet('CPP', 2), snippet('ASM', 3, deleted=True),
                snippet('CPP', 4)]
        self.packet(recs)
        run = self.run_updater(YES)
        self.assert_applied(run, 2)
        self.assertEqual(self.areas(), {'CPP': (2, 'Area CPP')})
        cpp = self.table('CPP')
        self.assert_snippet(cpp[0], recs[1])
        self.assert_snippet(cpp[1], recs[3])
        self.assertFalse(os.path.exists(os.path.join(self.base, 'ASM.dbf')))

    def test_subject_order_adds_in_that_order(self):
        self.disk(ini=ini_text(msg_order='2'))
        recs = [snippet('CPP', 3), snippet('CPP', 1), snippet('CPP', 2)]
        self.packet(recs)
        run = self.run_updater(YES)
        self.assert_applied(run, 3, msg_order='2')
        cpp = self.table('CPP')
        self.assertEqual([r['SUBJ'].strip() for r in cpp],
                         [b'Subject 001', b'Subject 002', b'Subject 003'])

    def test_packets_without_snippets_are_recorded_as_applied(self):
        cases = {'only the memo file': True, 'an empty table': False}
        for name, only_memo in cases.items():
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                self.disk(base_from=FOREIGN_BASE)
                self.packet([] if not only_memo else [snippet('CPP', 1)])
                if only_memo:
                    os.remove(os.path.join(self.dir, 'TOVEK00.dbf'))
                before = self.areas()
                run = self.run_updater()
                self.assert_applied(run, 0)
                self.assertEqual(self.areas(), before)
                self.assertNotIn('Error', run.out)

    def test_packet_refused_before_anything_changes(self):
        # (what is wrong, INI LastUpdate, packet fields (None: no packet), expected, status)
        full = tovtools.PACKET_FIELDS
        cases = [
            ('already applied', 'tovek00', full, 'Error: "TOVEK00" update allready used!', 0),
            ('no packet', 'PREV01', None, 'Error: Update files "TOVEK00.*" not found!', 0),
            ('no FILENAME field', 'PREV01', 'FROM C(25); SUBJ C(52); TEXT M binary; AREA C(52)',
             'FILENAME', 1),
            ('no AREA field', 'PREV01', 'FROM C(25); SUBJ C(52); TEXT M binary; FILENAME C(8)',
             'AREA', 1),
        ]
        for name, last, fields, expected, status in cases:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                ini = ini_text(last=last)
                self.disk(ini=ini, base_from=FOREIGN_BASE)
                if fields is not None:
                    rec = {'FROM': 'x', 'SUBJ': 'y', 'TEXT': text(1)}
                    for field in ('FILENAME', 'AREA'):
                        if field + ' ' in fields:
                            rec[field] = 'CPP'
                    self.packet([rec], fields=fields)
                packet_before = {e: read_file(self.dir, e)
                                 for e in os.listdir(self.dir) if e.startswith('TOVEK00')}
                base_before = {e: read_file(self.base, e)
                               for e in os.listdir(self.base)}
                run = self.run_updater()
                self.assertEqual(run.status, status, run.out)
                self.assertTrue(any(expected in line and line.startswith('Error: ')
                                    for line in run.lines()), run.out)
                self.assertNotIn('Adding', run.out)
                self.assert_untouched(ini)
                self.assertEqual({e: read_file(self.dir, e)
                                  for e in os.listdir(self.dir) if e.startswith('TOVEK00')},
                                 packet_before)
                self.assertEqual({e: read_file(self.base, e)
                                  for e in os.listdir(self.base)}, base_before)

    def test_unsafe_area_identifiers_are_not_added(self):
        self.disk()
        bad = ['../evil', 'a\\b', 'x/y', 'C:cpp', '', 'a\x01b', 'TOVEK', 'tovek00']
        recs = [snippet(area, i) for i, area in enumerate(bad, 1)]
        recs.insert(3, snippet('CPP', 99))
        self.packet(recs)
        for attempt in (1, 2):  # the rest stays refused: a second run stores nothing twice
            run = self.run_updater(YES)
            self.assert_partial(run, 1 if attempt == 1 else 0, len(bad), {
                'unsafe area identifier': 5, 'no area identifier': 1,
                'area identifier names the main table or the packet': 2})
            errors = [line for line in run.lines() if 'Error: record' in line]
            self.assertEqual(len(errors), len(bad), run.out)
            for line in errors:
                self.assertRegex(line, r'Error: record \d+ of "TOVEK00" ')
            self.assertEqual(self.areas(), {'CPP': (1, 'Area CPP')})
            self.assertFalse(os.path.exists(os.path.join(self.dir, 'evil.dbf')))
            self.assertEqual(sorted(e.upper() for e in os.listdir(self.base)),
                             ['CPP.CDX', 'CPP.DBF', 'CPP.FPT', 'TOVEK.CDX', 'TOVEK.DBF'])
            self.assert_each_once(recs)

    def test_base_directory_is_the_current_directory(self):
        spellings = {'dot': lambda d: '.', 'absolute': lambda d: d,
                     'DOS form': lambda d: d.replace('/', '\\'),
                     'through a sub-directory': lambda d: os.path.join(d, 'sub', '..')}
        for name, spell in spellings.items():
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                os.makedirs(os.path.join(self.dir, 'sub'))
                base = spell(self.dir)
                self.disk(ini=ini_text(base=base))
                self.base = self.dir
                recs = [snippet('CPP', 1), snippet('CPP', 2)]
                self.packet(recs)
                run = self.run_updater(YES)
                self.assert_applied(run, 2, base=base)
                cpp = self.table('CPP')
                self.assert_snippet(cpp[0], recs[0])
                self.assert_snippet(cpp[1], recs[1])

    def test_failed_move_leaves_the_packet_in_place(self):
        self.disk(base_from=FOREIGN_BASE)
        # A directory where the copy must go: the copy cannot be made.
        os.makedirs(os.path.join(self.base, 'TOVEK00.fpt'))
        self.packet([snippet('CPP', 1)])
        before = {e: read_file(self.dir, e)
                  for e in ('TOVEK00.dbf', 'TOVEK00.fpt')}
        run = self.run_updater()
        self.assertEqual(run.status, 1, run.out)
        self.assertTrue(any(line.startswith('Error: ') and 'TOVEK00.fpt' in line
                            for line in run.lines()), run.out)
        self.assertEqual({e: read_file(self.dir, e) for e in before},
                         before)
        self.assertFalse(os.path.exists(os.path.join(self.base, 'TOVEK00.dbf')))
        self.assert_untouched(ini_text())

    def test_second_run_with_the_same_packet_is_refused(self):
        self.disk()
        self.packet([snippet('CPP', 1)])
        self.assert_applied(self.run_updater(YES), 1)
        with open(os.path.join(self.dir, 'READER.INI'), 'rb') as f:
            first = f.read()
        self.packet([snippet('CPP', 2)])
        run = self.run_updater()
        self.assertEqual(run.status, 0)
        self.assertIn('Error: "TOVEK00" update allready used!', run.lines())
        with open(os.path.join(self.dir, 'READER.INI'), 'rb') as f:
            self.assertEqual(f.read(), first)
        with open(os.path.join(self.dir, 'READER.BAK'), 'rb') as f:
            self.assertEqual(f.read(), ini_text())
        self.assertEqual(len(self.table('CPP')), 1)


def patch_file(path, old, new):
    """Replaces the one occurrence of `old` in the file by `new` (same length)."""
    with open(path, 'rb') as f:
        data = f.read()
    assert len(old) == len(new) and data.count(old) == 1, (path, old, data.count(old))
    with open(path, 'wb') as f:
        f.write(data.replace(old, new))


class FaultCase(UpdaterCase):
    """Mounts and packets of the fault runs."""

    def setUp(self):
        super().setUp()
        self.mounts = []

    def tearDown(self):
        for path in reversed(self.mounts):
            tovtools.unmount(path)
        super().tearDown()

    def mount(self, how, path, *args):
        try:
            how(path, *args)
        except tovtools.MountError as e:
            self.skipTest('this machine refuses the mount the fault needs: %s' % e)
        self.mounts.append(path)

    def run_updater(self, answers=b'', args=()):
        proc = subprocess.run([TOVEK00] + list(args), cwd=self.dir, input=answers,
                              capture_output=True, timeout=300)
        return Run(proc, self.dir)

    def base_of_two_areas(self):
        """A base made by a first run (areas CPP and ASM, two snippets each);
        READER.INI is then set back so that TOVEK00 can be applied again."""
        self.disk()
        first = [snippet('CPP', 901), snippet('ASM', 902), snippet('CPP', 903),
                 snippet('ASM', 904)]
        self.packet(first)
        self.assert_applied(self.run_updater(YES), 4)
        with open(os.path.join(self.dir, 'READER.INI'), 'wb') as f:
            f.write(ini_text())
        os.remove(os.path.join(self.dir, 'READER.BAK'))
        return first

    def mixed_packet(self):
        return [snippet(('CPP', 'ASM', 'PASCAL')[n % 3], n,
                        project='p%d.zip' % n if n % 4 == 0 else '',
                        attachment=os.urandom(700) if n % 4 == 0 else b'')
                for n in range(1, 13)]

    def assert_stopped(self, run, names, ini, packet_before, base_before):
        """Status 1 before anything changed, with an error line naming `names`."""
        self.assertEqual(run.status, 1, run.out + run.err)
        self.assertTrue(any(line.startswith('Error: ') and names in line
                            for line in run.lines()), run.out)
        self.assertNotIn('Adding', run.out)
        self.assert_untouched(ini)
        self.assertEqual(tovtools.snapshot(self.base), base_before)
        self.assertEqual({e: read_file(self.dir, e) for e in packet_before}, packet_before)

    def packet_files(self):
        return {e: read_file(self.dir, e) for e in os.listdir(self.dir)
                if e.upper().startswith('TOVEK00.')}



class FaultTest(FaultCase):
    """Runs that meet a real fault: each ends with the status the fault
    calls for, and every packet record is either stored whole in its area
    exactly once or in the packet left in the current directory."""

    def test_work_table_path_that_is_a_directory(self):
        self.disk()
        os.makedirs(os.path.join(self.base, 'ASM.dbf'))
        recs = self.mixed_packet()
        self.packet(recs)
        run = self.run_updater(YES)
        self.assert_partial(run, 8, 4, {'area table cannot be opened': 4})
        stored, left = self.assert_each_once(recs)
        self.assertEqual(left, {r['ADDR'] for r in recs if r['FILENAME'] == 'ASM'})
        # Mended, the next run stores the rest and nothing twice.
        os.rmdir(os.path.join(self.base, 'ASM.dbf'))
        self.assert_applied(self.run_updater(YES), 4)
        stored, left = self.assert_each_once(recs)
        self.assertEqual((len(stored), left), (12, set()))

    def test_rest_left_in_place_when_the_base_is_the_current_directory(self):
        self.disk(ini=ini_text(base='.'))
        self.base = self.dir
        recs = [snippet('CPP', 1), snippet('../x', 2), snippet('ASM', 3, attachment=b'PK\x03',
                                                                project='t.zip')]
        self.packet(recs)
        for attempt in (1, 2):
            run = self.run_updater(YES)
            self.assert_partial(run, 2 if attempt == 1 else 0, 1, {'unsafe area identifier': 1})
            self.assertEqual(self.assert_each_once(recs)[1], {'2:5020/2'})
            self.assertFalse(os.path.exists(os.path.join(self.dir, 'TOVEK00.cdx')))

    def test_damaged_main_table_stops_before_anything_changes(self):
        first = self.base_of_two_areas()
        with open(os.path.join(self.base, 'TOVEK.dbf'), 'r+b') as f:
            f.seek(8)
            f.write(b'\xff\xff')  # a header longer than the file
        self.packet(self.mixed_packet())
        before, base_before = self.packet_files(), tovtools.snapshot(self.base)
        for args in ((), ('--dry-run',)):
            with self.subTest(args=args):
                run = self.run_updater(YES, args)
                self.assert_stopped(run, 'TOVEK.dbf', ini_text(), before, base_before)
        self.assertEqual(len(first), 4)

    def test_tag_the_engine_cannot_maintain(self):
        # A key expression another tool could write but this engine cannot
        # keep: the main table stops the run, a work table keeps its records out.
        for table, expr, status in (('TOVEK', b'UPPER(FILENAME)', 1),
                                    ('CPP', b'UPPER(SUBJ)', 2)):
            with self.subTest(table):
                self.tearDown()
                self.setUp()
                first = self.base_of_two_areas()
                cdx = os.path.join(self.base, table + '.cdx')
                healthy = read_file(self.base, table + '.cdx')
                patch_file(cdx, expr, b'LOWER' + expr[5:])
                recs = self.mixed_packet()
                self.packet(recs)
                before, base_before = self.packet_files(), tovtools.snapshot(self.base)
                run = self.run_updater(YES)
                if status == 1:
                    self.assert_stopped(run, 'TOVEK.cdx', ini_text(), before, base_before)
                    continue
                self.assert_partial(run, 8, 4, {'area table cannot be changed': 4})
                self.assertIn('CPP.cdx', run.out)
                with open(cdx, 'wb') as f:
                    f.write(healthy)
                stored, left = self.assert_each_once(recs, earlier=len(first))
                self.assertEqual(left, {r['ADDR'] for r in recs if r['FILENAME'] == 'CPP'})
                self.assert_applied(self.run_updater(YES), 4)
                stored, left = self.assert_each_once(recs, earlier=len(first))
                self.assertEqual((len(stored), left), (12, set()))

    def test_texts_that_cannot_be_stored_whole_stay_in_the_packet(self):
        self.disk()
        recs = [snippet('CPP', 1), snippet('CPP', 2, txt=os.urandom(62000)), snippet('ASM', 3)]
        self.packet(recs)
        run = self.run_updater(YES)
        self.assert_partial(run, 2, 1, {'text cannot be unpacked': 1})
        stored, left = self.assert_each_once(recs)
        self.assertEqual(left, {'2:5020/2'})

    def test_full_disk_midway(self):
        self.disk()
        self.mount(tovtools.mount_tmpfs, self.base, '400k')
        recs = [snippet(('CPP', 'ASM')[n % 2], n, txt=os.urandom(3000),
                        project='a%d.zip' % n if n % 5 == 0 else '',
                        attachment=os.urandom(1000) if n % 5 == 0 else b'')
                for n in range(1, 81)]
        self.packet(recs)
        run = self.run_updater(YES)
        self.assertEqual(run.status, 2, run.out)
        stored, left = self.assert_each_once(recs)
        self.assertTrue(stored and left, (len(stored), len(left)))
        self.assertIn('Snipets added:%d' % len(stored), run.lines())
        # Room again: the next run stores the rest, nothing twice.
        self.mount(tovtools.resize_tmpfs, self.base, '8m')
        self.assert_applied(self.run_updater(YES), len(left))
        stored, left = self.assert_each_once(recs)
        self.assertEqual((len(stored), left), (80, set()))

    def test_full_disk_that_also_holds_the_current_directory(self):
        # No room for a packet of the rest either: the packet in place is
        # made to hold only the records not stored.
        self.mount(tovtools.mount_tmpfs, self.dir, '600k')
        self.setUp_mounted_dir()
        recs = [snippet(('CPP', 'ASM')[n % 2], n, txt=os.urandom(3000)) for n in range(1, 81)]
        self.packet(recs)
        run = self.run_updater(YES)
        self.assertEqual(run.status, 2, run.out)
        stored, left = self.assert_each_once(recs)
        self.assertTrue(stored and left, (len(stored), len(left)))
        self.assertIn('they are left in "TOVEK00.dbf"', run.out)
        # The stored ones are marked deleted in the packet itself.
        self.assertEqual(len(tovtools.read_table(self.dir, 'TOVEK00', unpack=False)), 80)
        self.mount(tovtools.resize_tmpfs, self.dir, '8m')
        self.assert_applied(self.run_updater(YES), len(left), base='.')
        stored, left = self.assert_each_once(recs)
        self.assertEqual((len(stored), left), (80, set()))

    def setUp_mounted_dir(self):
        self.disk(ini=ini_text(base='.'))
        self.base = self.dir

    def test_read_only_file_system(self):
        for where in ('base', 'current directory'):
            with self.subTest(where):
                self.tearDown()
                self.setUp()
                self.base_of_two_areas()
                self.packet(self.mixed_packet())
                before, base_before = self.packet_files(), tovtools.snapshot(self.base)
                self.mount(tovtools.bind_read_only, self.base if where == 'base' else self.dir)
                run = self.run_updater(YES)
                self.assert_stopped(run, 'cannot be written', ini_text(), before, base_before)
                self.assertIn('Read-only file system', run.out)

    def test_reader_ini_in_a_read_only_folder_is_rewritten_in_place(self):
        # READER.INI is a link to a file that can be written in a folder
        # that cannot: no temporary file can be made beside it.
        conf = os.path.join(self.dir, 'conf')
        os.makedirs(conf)
        self.disk()
        os.rename(os.path.join(self.dir, 'READER.INI'), os.path.join(conf, 'READER.INI'))
        os.symlink(os.path.join(conf, 'READER.INI'), os.path.join(self.dir, 'READER.INI'))
        writable = os.path.join(self.dir, 'writable.ini')
        shutil.copyfile(os.path.join(conf, 'READER.INI'), writable)
        self.mount(tovtools.bind_read_only, conf)
        self.mount(tovtools.bind, os.path.join(conf, 'READER.INI'), writable)
        self.packet([snippet('CPP', 1)])
        run = self.run_updater(YES)
        self.assertEqual(run.status, 0, run.out)
        self.assertEqual(read_file(self.dir, 'writable.ini'), written_ini())
        self.assertEqual(read_file(self.dir, 'READER.BAK'), ini_text())


class DryRunTest(FaultCase):
    """tovek00 --dry-run: the checks of a real run and what it would do;
    nothing on disk changes, and a real run then does what it said."""

    def test_dry_run_changes_nothing_and_counts_like_the_real_run(self):
        cases = {'every record storable but one': (None, 2),
                 'a work table path that is a directory': ('PASCAL.dbf', 2),
                 'a damaged work table': ('ASM.dbf', 2)}
        for name, (fault, status) in cases.items():
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                first = self.base_of_two_areas()
                if fault == 'PASCAL.dbf':
                    os.makedirs(os.path.join(self.base, fault))
                elif fault:
                    with open(os.path.join(self.base, fault), 'r+b') as f:
                        f.truncate(20)
                recs = self.mixed_packet() + [snippet('../x', 50), snippet('NEWAREA', 51)]
                self.packet(recs)
                before = tovtools.snapshot(self.dir)
                dry = self.run_updater(b'', ('--dry-run',))
                self.assertEqual(tovtools.snapshot(self.dir), before)
                self.assertEqual(dry.status, status, dry.out)
                if fault is None:
                    self.assertIn('Would create the table of area "PASCAL"', dry.lines())
                self.assertIn('Would add area "NEWAREA" to the main table', dry.lines())
                to_add = [line.split(':')[1] for line in dry.lines()
                          if line.startswith('Snipets to add:')]
                real = self.run_updater(YES)
                self.assertEqual(real.status, dry.status, real.out)
                added = [line.split(':')[1] for line in real.lines()
                         if line.startswith('Snipets added:')]
                self.assertEqual(to_add, added)
                damaged = ('ASM',) if fault == 'ASM.dbf' else ()
                self.assert_each_once(recs, earlier=len(first) - 2 * len(damaged),
                                      damaged=damaged)

    def test_clean_packet_dry_run_ends_with_0(self):
        self.base_of_two_areas()
        self.packet(self.mixed_packet())
        before = tovtools.snapshot(self.dir)
        dry = self.run_updater(b'', ('--dry-run',))
        self.assertEqual(tovtools.snapshot(self.dir), before)
        self.assertEqual(dry.status, 0, dry.out)
        self.assertIn('Snipets to add:12', dry.lines())
        self.assertIn('Would add 4 to "CPP"', dry.lines())
        self.assert_applied(self.run_updater(YES), 12)

    def test_unknown_argument_is_refused_before_anything(self):
        self.base_of_two_areas()
        self.packet(self.mixed_packet())
        before = tovtools.snapshot(self.dir)
        for args in (('--dryrun',), ('--dry-run', 'x'), ('/A',)):
            with self.subTest(args=args):
                run = self.run_updater(YES, args)
                self.assertEqual(run.status, 1)
                self.assertIn('Usage: tovek00 [--dry-run]', run.err)
                self.assertEqual(run.out, '')
                self.assertEqual(tovtools.snapshot(self.dir), before)


def main():
    global TOVEK00, BASECHECK, FOREIGN_BASE
    parser = argparse.ArgumentParser()
    parser.add_argument('--tovek00', required=True)
    parser.add_argument('--basecheck', required=True)
    parser.add_argument('--data', default=os.path.join(tovtools.HERE, '..', 'data'))
    args, rest = parser.parse_known_args()
    TOVEK00, BASECHECK = os.path.abspath(args.tovek00), os.path.abspath(args.basecheck)
    FOREIGN_BASE = os.path.join(args.data, 'fixtures', 'foreign-base', 'base')
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == '__main__':
    main()
