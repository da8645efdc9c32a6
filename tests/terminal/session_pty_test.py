#!/usr/bin/python3
"""The terminal session in a real terminal: a console program runs in an
80x25 pseudo-terminal as a shell would run it (its own process group in the
foreground of the terminal's session), and after every way it can end or
stop, the terminal's settings (stty -g) are what they were before, the
alternate screen is left and the cursor shown.

usage: session_pty_test.py CONSOLE_DEMO [GOLDEN_TRANSCRIPT]

With GOLDEN_TRANSCRIPT the bytes of a whole normal run must equal the file
(the console's output on a terminal, byte for byte). Set TOV_WRITE_GOLDEN=1
to write the file instead.
"""
import fcntl
import os
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

ALT_ON = b'\x1b[?1049h'
ALT_OFF = b'\x1b[?1049l'
SHOW = b'\x1b[?25h'
HIDE = b'\x1b[?25l'
TIMEOUT = 20.0


class Run:
    """The program on a fresh pty, its output collected by a thread and its
    state changes (stopped, continued, ended) reported by its parent."""

    def __init__(self, program):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack('HHHH', 25, 80, 0, 0))
        # Ctrl+C and Ctrl+Z would otherwise make the terminal drop output not
        # yet read, at a moment that races with what the program writes.
        subprocess.run(['stty', 'noflsh'], stdin=self.slave, check=True)
        self.before = stty(self.slave)
        self.out = bytearray()
        self.lock = threading.Lock()
        events_r, events_w = os.pipe()
        pid_r, pid_w = os.pipe()
        self.keeper = os.fork()
        if self.keeper == 0:
            self._keeper(program, events_w, pid_w)
        os.close(events_w)
        os.close(pid_w)
        self.pid = int(os.read(pid_r, 32))
        os.close(pid_r)
        self.events = os.fdopen(events_r, 'r')
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _keeper(self, program, events_w, pid_w):
        # A session of its own with the pty as its terminal, the program in a
        # process group of its own in the foreground: as a job-control shell.
        try:
            os.close(self.master)
            os.setsid()
            fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
            child = os.fork()
            if child == 0:
                os.setpgid(0, 0)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                os.tcsetpgrp(self.slave, os.getpid())
                signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                for fd in (0, 1, 2):
                    os.dup2(self.slave, fd)
                os.execv(program, [program])
            os.write(pid_w, str(child).encode())
            while True:
                _, status = os.waitpid(child, os.WUNTRACED | os.WCONTINUED)
                if os.WIFSTOPPED(status):
                    event = 'stopped %d' % os.WSTOPSIG(status)
                elif os.WIFCONTINUED(status):
                    event = 'continued'
                elif os.WIFSIGNALED(status):
                    event = 'signaled %d' % os.WTERMSIG(status)
                else:
                    event = 'exited %d' % os.WEXITSTATUS(status)
                os.write(events_w, (event + '\n').encode())
                if event.startswith(('signaled', 'exited')):
                    os._exit(0)
        finally:
            os._exit(1)

    def _read(self):
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:
                return
            if not data:
                return
            with self.lock:
                self.out += data

    def output(self):
        with self.lock:
            return bytes(self.out)

    def wait_output(self, needle, count=1):
        deadline = time.time() + TIMEOUT
        while self.output().count(needle) < count:
            if time.time() > deadline:
                raise AssertionError('timed out waiting for %r (x%d); got %r' %
                                     (needle, count, self.output()[-300:]))
            time.sleep(0.01)

    def key(self, data):
        os.write(self.master, data)

    def event(self):
        line = self.events.readline().strip()
        if not line:
            raise AssertionError('no event from the program')
        return line

    def finish(self):
        """Waits for the end; the settings the program left, and every byte
        it wrote read (the master side ends once no terminal side is open)."""
        os.waitpid(self.keeper, 0)
        after = stty(self.slave)
        os.close(self.slave)
        self.reader.join(TIMEOUT)
        return after


def stty(fd):
    return subprocess.run(['stty', '-g'], stdin=fd, capture_output=True, text=True,
                          check=True).stdout.strip()


failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL: ' + what, file=sys.stderr)


def check_restored(name, run, after):
    out = run.output()
    check(after == run.before, '%s: stty -g after %s, before %s' % (name, after, run.before))
    check(out.count(ALT_ON) == out.count(ALT_OFF),
          '%s: alternate screen entered %d times, left %d' %
          (name, out.count(ALT_ON), out.count(ALT_OFF)))
    check(out.rfind(SHOW) > out.rfind(HIDE), '%s: the cursor is left hidden' % name)


def normal_run(program, golden):
    run = Run(program)
    run.wait_output(ALT_ON, 1)
    run.key(b'\r')                # first question: yes
    run.wait_output(ALT_ON, 2)
    run.key(b'\x1b[B')            # second question: Down, then Enter: no
    run.key(b'\r')
    run.wait_output(ALT_ON, 3)
    run.key(b'x')                 # any key closes the message box
    check(run.event() == 'exited 0', 'normal run: exit status')
    after = run.finish()
    check_restored('normal run', run, after)
    out = run.output()
    check(b'First answer: yes' in out and b'Second answer: no' in out, 'normal run: answers')
    if golden:
        if os.environ.get('TOV_WRITE_GOLDEN') == '1':
            with open(golden, 'wb') as f:
                f.write(out)
        else:
            with open(golden, 'rb') as f:
                want = f.read()
            check(out == want, 'normal run: output differs from %s:\n%r\n%r' % (golden, out, want))


def ended_by(program, name, stop, sig):
    run = Run(program)
    run.wait_output(ALT_ON, 1)
    stop(run)
    check(run.event() == 'signaled %d' % sig, '%s: ended by signal %d' % (name, sig))
    check_restored(name, run, run.finish())


def stopped_and_continued(program):
    run = Run(program)
    run.wait_output(ALT_ON, 1)
    run.key(b'\x1a')              # Ctrl+Z
    check(run.event() == 'stopped %d' % signal.SIGTSTP, 'Ctrl+Z: stopped')
    check(stty(run.slave) == run.before, 'Ctrl+Z: the terminal is normal while stopped')
    run.wait_output(ALT_OFF, 1)   # written before it stopped
    out = run.output()
    check(out.rfind(ALT_OFF) > out.rfind(ALT_ON), 'Ctrl+Z: the alternate screen is left')
    os.kill(run.pid, signal.SIGCONT)
    check(run.event() == 'continued', 'Ctrl+Z: continued')
    run.wait_output(ALT_ON, 2)    # back on the question, drawn again
    run.wait_output(b'Yes Please.', 2)
    run.key(b'\r')
    run.wait_output(ALT_ON, 3)
    run.key(b'\x1b')
    run.wait_output(ALT_ON, 4)
    run.key(b'\r')
    check(run.event() == 'exited 0', 'Ctrl+Z: then a normal end')
    check_restored('Ctrl+Z and continue', run, run.finish())
    check(b'First answer: yes' in run.output(), 'Ctrl+Z: the answer after continuing counts')


def main():
    program = sys.argv[1]
    golden = sys.argv[2] if len(sys.argv) > 2 else None
    normal_run(program, golden)
    ended_by(program, 'Ctrl+C', lambda r: r.key(b'\x03'), signal.SIGINT)
    ended_by(program, 'SIGTERM', lambda r: os.kill(r.pid, signal.SIGTERM), signal.SIGTERM)
    ended_by(program, 'SIGHUP', lambda r: os.kill(r.pid, signal.SIGHUP), signal.SIGHUP)
    stopped_and_continued(program)
    if failures:
        sys.exit(1)
    print('terminal restored in every case')


if __name__ == '__main__':
    main()
