#!/usr/bin/env python3
"""A test IDE for the TEVL remote debugger, written from the wire protocol.

It listens on 127.0.0.1 (port 0) and prints the port on standard output;
the engine connects, sends its init line and listens on the port that line
names; the IDE connects there, sends the session UUID and drives the
session with the steps of one scenario, comparing every reply byte for
byte. Exit status 0 when everything matched; the first difference is
written to standard error.

Usage: test_ide.py SCENARIO
"""
import re
import socket
import sys
import time

INIT = re.compile(
    rb'^\{"init": \{"dbgid": "DBGID", "uuid":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-'
    rb'[89ab][0-9a-f]{3}-[0-9a-f]{12})", "port":(\d+),"language":"TEVL", '
    rb'"protocol_version":"1.0", "session":"mytevl", "engine_version":"1.0", '
    rb'"scopes": \[ "global", "local" \], "default_scope": "global" \} \} \}\n$')


def fail(text):
    sys.stderr.write("test IDE: " + text + "\n")
    sys.exit(1)


class Wire:
    def __init__(self, sock):
        self.sock = sock
        self.held = b""

    def line(self, timeout=20.0):
        """One reply line with its line end; b"" when the engine closed."""
        self.sock.settimeout(timeout)
        while b"\n" not in self.held:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                fail("no reply within %.0f s (held %r)" % (timeout, self.held))
            if not data:
                rest, self.held = self.held, b""
                return rest
            self.held += data
        n = self.held.index(b"\n") + 1
        out, self.held = self.held[:n], self.held[n:]
        return out

    def send(self, text):
        self.sock.sendall(text.encode() + b"\n")

    def expect(self, sent, wanted):
        """wanted: the exact bytes, or a pattern the whole line must match."""
        got = self.line()
        ok = wanted.fullmatch(got) if isinstance(wanted, re.Pattern) else got == wanted
        if not ok:
            fail("after %r\n  wanted %r\n  got    %r" % (sent, wanted, got))


def head(word, line, func, tid):
    return ('{"response": {"command":"%s", "currentline": %d, "currentfunc":"%s", '
            '"package":"main", "transactionid":"%d"' % (word, line, func, tid))


def stop_report(word, line, func, bpnum):
    return ('{"response": {"command":"%s",  "currentline": %d, "currentfunc":"%s",  '
            '"package":"main", "bpnum": %d , "status" : 0} }\n' % (word, line, func, bpnum)).encode()


def tail(status):
    return ',"scope":"l","status": %d  } }\n' % status


def entry(num, state, func, line, hits=0):
    return ('{ "break_id": %d, "state": %d, "package": "main", "function": "%s",'
            '"lineno": %d,    "hits": %d }' % (num, state, func, line, hits))


def status_reply(line, tid, status=0, word="status", func="TEMP"):
    return (head(word, line, func, tid) + tail(status)).encode()


# Each step: (line to send, list of replies expected in order). A step with
# no replies sends something that must be answered with nothing: the next
# step's replies must come first.
SCENARIOS = {
    # Statements on lines 1 and 2.
    "basic": [
        ("break -i 7 -f main -n 2",
         [(head("break", 1, "TEMP", 7) + ',"break":[ ' + entry(1, 1, "main", 2) + ']'
           + tail(0)).encode()]),
        ("", []),
        ("frobnicate -i 3", []),
        ("go -i 8", [stop_report("go", 2, "TEMP", 1)]),
        ("quit -i 9", [status_reply(2, 9, word="quit")]),
    ],
    # Statements on lines 1 to 4: x = 1; y = x + 1; s = getenv(...); z = 3;
    "breaks": [
        ("break -i 1 -f main -n 2", [(head("break", 1, "TEMP", 1) + ',"break":[ '
                                       + entry(1, 1, "main", 2) + ']' + tail(0)).encode()]),
        ("break -i 2 -f MAIN -n 2", [(head("break", 1, "TEMP", 2) + ',"break":[ '
                                       + entry(2, 1, "MAIN", 2) + ']' + tail(0)).encode()]),
        ("breaklist -i 3", [(head("breaklist", 1, "TEMP", 3) + ', "breaklist":[ '
                             + entry(1, 1, "main", 2) + "," + entry(2, 1, "MAIN", 2) + "]"
                             + tail(0)).encode()]),
        ("breakdisable -i 4 -l 1 -l 2", [(head("breakdisable", 1, "TEMP", 4)
                                          + ',"break":[ 1,2]' + tail(0)).encode()]),
        # a condition that is false does not stop; one that is true does
        ("break -i 5 -f main -n 3 -- x > 5", [(head("break", 1, "TEMP", 5) + ',"break":[ '
                                               + '{ "break_id": 3, "state": 1, "package": "main", '
                                               '"function": "main","lineno": 3, , "expresssion" : '
                                               '"(x > 5)"  "hits": 0 }]' + tail(0)).encode()]),
        ("break -i 6 -f main -n 4 -- x < 5", [(head("break", 1, "TEMP", 6) + ',"break":[ '
                                               + '{ "break_id": 4, "state": 1, "package": "main", '
                                               '"function": "main","lineno": 4, , "expresssion" : '
                                               '"(x < 5)"  "hits": 0 }]' + tail(0)).encode()]),
        ("go -i 7", [stop_report("go", 4, "TEMP", 4)]),
        ('display -i 8 -- s', [(head("display", 4, "TEMP", 8)
                                + ',"variables": [{"name": "var name", "type": "c", "kind": "v", '
                                '"len":12, "value":"say \\"hi\\"\\nyou" }]' + tail(0)).encode()]),
        ("display -i 9", [(head("display", 4, "TEMP", 9) + tail(406)).encode()]),
        ("breakclear -i 10 -l 1 -l 9", [(head("breakclear", 4, "TEMP", 10)
                                         + ',"break":[ 1] ,"message":"break point 9 not found."'
                                         + tail(0)).encode()]),
        ("status -i 11", [status_reply(4, 11)]),
        ("get -i 13 -n max_depth", [(head("get", 4, "TEMP", 13) + tail(0)[:-5]
                                     + ',"feature_name": "max_depth", "feature_value": 0'
                                     + " } }\n").encode()]),
        ("set -i 14 -n max_depth -u 3", [(head("set", 4, "TEMP", 14) + tail(0)[:-5]
                                          + '"feature_name": "max_depth", "feature_value": 3'
                                          + " } }\n").encode()]),
        ("get -i 15 -n nofeature", [(head("get", 4, "TEMP", 15) + tail(303)[:-5]
                                     + '"feature_name": "nofeature"' + " } }\n").encode()]),
        ("quit -i 12", [status_reply(4, 12, word="quit")]),
    ],
    # Steps through lines 1 to 3.
    "step": [
        ("step -i 1", [stop_report("step", 2, "TEMP", 0)]),
        ("display -i 2 -- a + 1", [(head("display", 2, "TEMP", 2)
                                    + ',"variables": [{"name": "var name", "type": "c", '
                                    '"kind": "v", "len":1, "value":"2" }]' + tail(0)).encode()]),
        ("step -i 3 -t", [stop_report("step", 3, "TEMP", 0)]),
        ("quit -i 4", [status_reply(3, 4, word="quit")]),
    ],
    # A function of the default code store: a name holding a quote is
    # refused before anything is fetched, an identifier is fetched.
    "codestore": [
        ("break -i 1 -f \"tw'ice\" -n 1",
         [(head("break", 1, "TEMP", 1) + ',"break":[ ' + entry(1, 0, "tw\\u0027ice", 1) + ']'
           + tail(205)).encode()]),
        ("break -i 2 -f twice -n 1", [(head("break", 1, "TEMP", 2) + ',"break":[ '
                                       + entry(2, 1, "twice", 1) + ']' + tail(0)).encode()]),
        ("go -i 3", [stop_report("go", 1, "twice", 2)]),
        ("quit -i 4", [status_reply(1, 4, word="quit", func="twice")]),
    ],
    # Console lines: "/" and a console command stand for the protocol
    # command, sent with transaction id 0. Statements on lines 1 and 2.
    "slash": [
        ("/b 2 main", [(head("break", 1, "TEMP", 0) + ',"break":[ ' + entry(1, 1, "main", 2)
                        + ']' + tail(0)).encode()]),
        ("/frob 1", []),
        ("/bd 1", [(head("breakdisable", 1, "TEMP", 0) + ',"break":[ 1]' + tail(0)).encode()]),
        ("/s", [stop_report("step", 2, "TEMP", 0)]),
        ("/q", [status_reply(2, 0, word="quit")]),
    ],
    # A breakpoint inside a counting loop whose turns take the short way:
    # the loop stops there, turn after turn. The loop is on lines 2 to 4.
    "loopbreak": [
        ("break -i 1 -f main -n 3", [(head("break", 1, "TEMP", 1) + ',"break":[ '
                                       + entry(1, 1, "main", 3) + ']' + tail(0)).encode()]),
        ("go -i 2", [stop_report("go", 3, "TEMP", 1)]),
        ("display -i 3 -- i", [(head("display", 3, "TEMP", 3)
                                + ',"variables": [{"name": "var name", "type": "c", '
                                '"kind": "v", "len":1, "value":"1" }]' + tail(0)).encode()]),
        ("go -i 4", [stop_report("go", 3, "TEMP", 1)]),
        ("display -i 5 -- i", [(head("display", 3, "TEMP", 5)
                                + ',"variables": [{"name": "var name", "type": "c", '
                                '"kind": "v", "len":1, "value":"2" }]' + tail(0)).encode()]),
        ("quit -i 6", [status_reply(3, 6, word="quit")]),
    ],
    # The program runs a long loop; a breakpoint set while it runs is seen
    # at its next statement and stops it inside the loop.
    "midloop": [
        ("go -i 1", []),
        ("#pause", []),
        ("break -i 2 -f main -n 3",
         [re.compile(rb'\{"response": \{"command":"break", "currentline": [234], '
                     rb'"currentfunc":"TEMP", "package":"main", "transactionid":"2","break":\[ '
                     + re.escape(entry(1, 1, "main", 3).encode())
                     + rb'\],"scope":"l","status": 0  \} \}\n'),
          stop_report("go", 3, "TEMP", 1)]),
        ("breakclear -i 4 -l 1", [re.compile(rb'\{"response": \{"command":"breakclear", '
                                             rb'"currentline": 3, .*"break":\[ 1\] .*\n')]),
        ("quit -i 5", [status_reply(3, 5, word="quit")]),
    ],
    # The connection closes while the program is stopped: it reads as quit.
    "close": [],
    # Stays stopped until the engine goes away.
    "hold": [],
}


def main():
    if len(sys.argv) < 2 or (sys.argv[1] not in SCENARIOS and sys.argv[1] != "wronguuid"):
        fail("usage: test_ide.py SCENARIO")
    name = sys.argv[1]
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(1)
    print(lsock.getsockname()[1], flush=True)
    lsock.settimeout(30)
    try:
        first, _ = lsock.accept()
    except socket.timeout:
        fail("the engine did not connect")
    init = Wire(first).line()
    m = INIT.match(init)
    if not m:
        fail("init line %r" % init)
    uuid, port = m.group(1).decode(), int(m.group(2))
    # The caller checks that the UUID shows nowhere in what the program wrote.
    print("uuid=" + uuid, flush=True)
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    wire = Wire(sock)
    if name == "wronguuid":
        wire.send("0" * 36)
        wire.expect("a wrong UUID", b"failed\n")
        if wire.line() != b"":
            fail("the engine kept the connection after a wrong UUID")
        return
    # The 32-character form of the UUID is accepted too.
    wire.send(uuid[:32] if name == "step" else uuid)
    wire.expect("the UUID", b"ok\n")
    # The first stop is silent.
    sent = "the UUID"
    for text, replies in SCENARIOS[name]:
        if text == "#pause":
            time.sleep(0.5)
            continue
        wire.send(text)
        sent = text
        for r in replies:
            wire.expect(text, r)
    if name == "close":
        time.sleep(0.2)
        sock.close()
        first.close()
        return
    if name == "hold":
        # wait for the engine to end the session
        if wire.line(timeout=30) != b"":
            fail("unexpected bytes while held")
        return
    rest = wire.line()
    if rest != b"":
        fail("after %r the engine sent %r" % (sent, rest))


if __name__ == "__main__":
    main()
