#!/usr/bin/env python3
"""check_docs.py HOST SERVER PAGE.md - runs every example of a page of docs/
and compares what it prints with the text shown beside it.

An example is a fenced block whose info string is `xus` or `tevl`, followed
(after at most a short line of prose such as "prints:") by a fenced block
whose info string starts with `output`. The output block may carry words:
`exit=N` (the exit status wanted, 0 by default), `stderr` (compare standard
error instead of standard output), `contains` (the shown text need only
appear, for outputs that name a time or a temporary file), `server` (the
program runs with --server against the test action server). Each example
runs as `example.xus` or `example.tevl` in a fresh folder, so a file it
writes stays there. A block tagged `xus norun` or `tevl norun` is not run;
any other runnable block without an output block fails the check, so no
example goes untested.

A block whose info string is a language and a path of the repository
(`c examples/host/host_httpc.c`) quotes that file: its lines must stand
there together, as they are, so a quote cannot drift from the code.
"""
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(.*)$")


def blocks(text):
    """(info, body, line number, prose lines before) for each fenced block."""
    out, lines, i, prose = [], text.split("\n"), 0, []
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            if lines[i].strip():
                prose.append(lines[i])
            i += 1
            continue
        info, start, body = m.group(1).strip(), i + 1, []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        out.append((info, "\n".join(body) + "\n", start, prose))
        prose = []
        i += 1
    return out


class Server:
    """The test action server, started once for the examples that need it."""

    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.port = self.proc.stdout.readline().decode().strip()
        if not self.port.isdigit():
            raise SystemExit("the action server did not start")

    def close(self):
        self.proc.stdin.close()
        self.proc.terminate()
        self.proc.wait(timeout=30)


class HttpServer:
    """A plain HTTP server on loopback for the examples that fetch a page."""

    def __init__(self):
        import http.server
        import threading

        class Quiet(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = b"hello\n" if self.path == "/hello.txt" else b""
                self.send_response(200 if body else 404)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        self.port = str(self.httpd.server_address[1])
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def run(host, kind, source, words, server, web=None):
    if web is not None:
        source = source.replace("@HTTP_PORT@", web.port)
    with tempfile.TemporaryDirectory() as d:
        name = "example." + kind
        with open(os.path.join(d, name), "w", encoding="utf-8") as f:
            f.write(source)
        cmd = [host, "run"]
        if "server" in words:
            cmd += ["--server", "127.0.0.1:" + server.port]
        if "macros" in words:
            cmd += ["--macros"]
        p = subprocess.run(cmd + [name], cwd=d, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=120)
        return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def quote_problem(page, info, body):
    """Why a block quoting a file of the repository does not match it, or None."""
    path = os.path.join(os.path.dirname(page), "..", info.split()[1])
    if not os.path.isfile(path):
        return f"{info.split()[1]} does not exist"
    if body not in open(path, encoding="utf-8").read():
        return f"the quoted lines do not stand together in {info.split()[1]}"
    return None


def main():
    host, server_path, page = (os.path.abspath(a) for a in sys.argv[1:4])
    text = open(page, encoding="utf-8").read()
    bs = blocks(text)
    server, web, failures, checked, wrong = None, None, [], 0, 0
    try:
        for k, (info, body, line, _) in enumerate(bs):
            words = info.split()
            if len(words) == 2 and "/" in words[1]:
                problem = quote_problem(page, info, body)
                if problem:
                    wrong += 1
                    failures.append(f"{page}:{line}: {problem}")
                checked += 1
                continue
            if not words or words[0] not in ("xus", "tevl") or "norun" in words:
                continue
            nxt = bs[k + 1] if k + 1 < len(bs) else None
            if nxt is None or not nxt[0].startswith("output") or len(nxt[3]) > 2:
                failures.append(f"{page}:{line}: an example without its output block")
                continue
            want_words = nxt[0].split()[1:]
            exit_wanted = 0
            for w in want_words:
                if w.startswith("exit="):
                    exit_wanted = int(w[5:])
            if "server" in want_words and server is None:
                server = Server(server_path)
            if "http" in want_words and web is None:
                web = HttpServer()
            rc, out, err = run(host, words[0], body, want_words, server, web)
            got = err if "stderr" in want_words else out
            want = nxt[1]
            ok = (want in got) if "contains" in want_words else (got == want)
            if rc != exit_wanted or not ok:
                wrong += 1
                failures.append(f"{page}:{line}: exit {rc} (wanted {exit_wanted})\n"
                                f"--- got ---\n{got}--- wanted ---\n{want}--- stderr ---\n{err}")
            checked += 1
    finally:
        if server is not None:
            server.close()
        if web is not None:
            web.close()
    for f in failures:
        print(f)
    print(f"{checked - wrong} passed, {len(failures)} failed")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
