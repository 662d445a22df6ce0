#!/usr/bin/env python3
"""IDEs that misbehave, against a TEVL program started through the host.

Each case writes a small program that starts the debugger towards a
listener of its own on 127.0.0.1 (port 0), runs `xuhost run` on it and
plays one misbehaving IDE. Whatever the IDE does, the program must end
within the case's bound (the script kills it past that and fails), with
the exit status and output the case names. Every reply line the IDE gets
must be UTF-8. The cases run side by side.

Usage: hostile_ide.py XUHOST [CASE...]
"""
import concurrent.futures
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import time

INIT = re.compile(rb'"uuid":"([0-9a-f-]{36})", "port":(\d+),')
START_FAILED = "rc=-2143305719"  # the start's status when it gave up


class Failed(Exception):
    pass


def check(cond, text):
    if not cond:
        raise Failed(text)


class Wire:
    """Lines of one connection, each checked to be UTF-8."""

    def __init__(self, sock):
        self.sock = sock
        self.held = b""

    def line(self, timeout=10.0):
        """One line with its line end; b"" when the peer closed."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.held:
            left = deadline - time.monotonic()
            check(left > 0, "no line within %.0f s (held %r)" % (timeout, self.held[:80]))
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            except ConnectionResetError:
                data = b""
            if not data:
                rest, self.held = self.held, b""
                return rest
            self.held += data
        n = self.held.index(b"\n") + 1
        out, self.held = self.held[:n], self.held[n:]
        try:
            out.decode("utf-8")
        except UnicodeDecodeError as e:
            raise Failed("a reply that is not UTF-8: %r (%s)" % (out[:200], e))
        return out

    def send(self, data):
        self.sock.settimeout(10)
        self.sock.sendall(data)


class Session:
    """The program under the host and the IDE's listener."""

    def __init__(self, xuhost, workdir, name, before="", body=""):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        port = self.listener.getsockname()[1]
        path = os.path.join(workdir, name + ".tevl")
        with open(path, "w") as f:
            f.write(before + "dbg = {host='127.0.0.1', port=%d};\n" % port
                    + "rc = debugger(dbg);\nprint 'rc=' || rc;\n" + body + "print 'end';\n")
        self.proc = subprocess.Popen([xuhost, "run", path], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self.first = None

    def init(self):
        """The engine's first connection and its init line: (uuid, port)."""
        self.listener.settimeout(20)
        self.first, _ = self.listener.accept()
        line = Wire(self.first).line(20)
        m = INIT.search(line)
        check(m is not None, "init line %r" % line)
        return m.group(1).decode(), int(m.group(2))

    def attach(self, rcvbuf=None):
        """The whole handshake: the wire of the session, the program at its
        first stop."""
        uuid, port = self.init()
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(10)
        s.connect(("127.0.0.1", port))
        w = Wire(s)
        w.send(uuid.encode() + b"\n")
        check(w.line() == b"ok\n", "the UUID was not taken")
        return w

    def end(self, bound):
        """Waits for the program, at most bound seconds from now."""
        try:
            out, err = self.proc.communicate(timeout=bound)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.communicate()
            raise Failed("the program did not end within %d s" % bound)
        return self.proc.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for s in (self.first, self.listener):
            if s is not None:
                s.close()


def ended_by_quit(rc, out):
    """Quit at the first stop, before the program printed anything."""
    check(rc == 1, "exit status %d, wanted 1 (a run ended by quit)" % rc)
    check(out == "", "output %r" % out)


# Each case plays the IDE and waits for the program's end within its own
# bound. CASES gives each its program text before and after the start.


def late_uuid(s):
    """Connects at once, sends the UUID only after the start gave up (20 s),
    while the program still runs: no "ok", and it runs on undebugged."""
    uuid, port = s.init()
    c = socket.create_connection(("127.0.0.1", port), timeout=10)
    time.sleep(23)
    w = Wire(c)
    try:
        w.send(uuid.encode() + b"\n")
    except OSError:
        pass
    check(w.line() != b"ok\n", "a UUID sent after the start gave up was taken")
    rc, out, _ = s.end(20)
    check(rc == 0 and START_FAILED in out and "end\n" in out, "exit %d, output %r" % (rc, out))


def never_answers(s):
    """Reads the init line and never comes to the engine's port: the start
    fails after 20 s, and while the program runs on the port takes no
    connection any more."""
    _, port = s.init()
    time.sleep(22)
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        raise Failed("the engine's port still takes connections")
    except ConnectionRefusedError:
        pass
    rc, out, _ = s.end(20)
    check(rc == 0 and START_FAILED in out and "end\n" in out, "exit %d, output %r" % (rc, out))


def garbage(s):
    """Lines of random bytes: nothing breaks, a command after them is
    answered, every reply is UTF-8."""
    w = s.attach()
    rnd = random.Random(47)
    for _ in range(40):
        w.send(bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 200)))
               .replace(b"\n", b" ") + b"\n")
    w.send(b"status -i 5\n")
    while b'"transactionid":"5"' not in w.line():
        pass
    w.sock.close()
    ended_by_quit(*s.end(10)[:2])


def non_utf8(s):
    """Names that are not UTF-8 come back as U+FFFD, never raw."""
    w = s.attach()
    w.send(b"break -i 1 -f \xff\xfeab -n 1\n")
    r = w.line()
    check(b'"function": "\\ufffd\\ufffdab"' in r and b'"status": 205' in r, "break reply %r" % r)
    w.send(b"source -i 2 -f \xc3\n")
    r = w.line()
    check(b'"message":"Cannot locate : \\ufffd"' in r, "source reply %r" % r)
    w.send(b"quit -i 3\n")
    check(b'"command":"quit"' in w.line(), "no quit reply")
    ended_by_quit(*s.end(10)[:2])


def bad_line(s):
    """A line number that does not fit, or none, is refused: nothing is bound."""
    w = s.attach()
    for tid, n in ((1, b"99999999999999999999"), (2, b"-3"), (3, b"1e30")):
        w.send(b"break -i %d -f main -n %s\n" % (tid, n))
        r = w.line()
        check(b'"status": 206' in r and b"break_id" not in r, "break -n %s: %r" % (n, r))
    w.send(b"breaklist -i 4\n")
    r = w.line()
    check(b'"breaklist":[ ]' in r, "breaklist %r" % r)
    w.send(b"quit -i 5\n")
    w.line()
    ended_by_quit(*s.end(10)[:2])


def partial_then_silent(s):
    """Part of a command, then nothing: the engine closes the connection
    (read as quit) once the line has waited 10 s."""
    w = s.attach()
    w.send(b"brea")
    check(w.line(20) == b"", "the engine kept a connection whose line never ended")
    ended_by_quit(*s.end(10)[:2])


def stops_reading(s):
    """Asks for large replies and never reads them: the engine gives up the
    connection once a reply makes no progress for 10 s."""
    w = s.attach(rcvbuf=4096)
    for tid in range(1, 41):
        w.send(b"display -i %d -- s\n" % tid)
    ended_by_quit(*s.end(30)[:2])


def huge_line(s):
    """A line longer than any command is dropped whole: its start is never
    run as a command, and the next line is answered in step."""
    w = s.attach()
    w.send(b"status -i 9" + b" " * 600000 + b"x\n" + b"status -i 7\n")
    r = w.line()
    check(b'"transactionid":"7"' in r, "first reply %r" % r[:200])
    w.send(b"quit -i 8\n")
    w.line()
    ended_by_quit(*s.end(10)[:2])


def close_mid_message(s):
    """Closes in the middle of a command: read as quit, the part never runs."""
    w = s.attach()
    w.send(b"break -i 1 -f ma")
    w.sock.close()
    ended_by_quit(*s.end(10)[:2])


BIG = "s = 'x';\ndo i = 1 to 20;\n  s = s || s;\nend;\n"  # a text of 1 MiB
SLOW = "do k = 1 to 8;\n  sleep(1);\nend;\n"  # runs on after a start that failed
CASES = {
    "late_uuid": (late_uuid, "", SLOW),
    "never_answers": (never_answers, "", SLOW),
    "garbage": (garbage, "", ""),
    "non_utf8": (non_utf8, "", ""),
    "bad_line": (bad_line, "", ""),
    "partial_then_silent": (partial_then_silent, "", ""),
    "stops_reading": (stops_reading, BIG, ""),
    "huge_line": (huge_line, "", ""),
    "close_mid_message": (close_mid_message, "", ""),
}


def run(xuhost, workdir, name):
    fn, before, body = CASES[name]
    t0 = time.monotonic()
    s = Session(xuhost, workdir, name, before=before, body=body + "x = 1;\n")
    try:
        fn(s)
        return name, None, time.monotonic() - t0
    except (Failed, OSError) as e:
        return name, "%s: %s" % (type(e).__name__, e), time.monotonic() - t0
    finally:
        s.close()


def main():
    if len(sys.argv) < 2:
        sys.stderr.write("usage: hostile_ide.py XUHOST [CASE...]\n")
        return 2
    names = sys.argv[2:] or list(CASES)
    failed = 0
    with tempfile.TemporaryDirectory() as workdir:
        with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
            for name, error, took in pool.map(lambda n: run(sys.argv[1], workdir, n), names):
                if error:
                    failed += 1
                    print("FAIL %s (%.1f s): %s" % (name, took, error))
                else:
                    print("ok   %s (%.1f s)" % (name, took))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
