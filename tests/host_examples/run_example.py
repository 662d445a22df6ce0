#!/usr/bin/env python3
"""run_example.py [OPTIONS] -- PROGRAM ARG... - runs a host example against
a loopback peer and checks what it did.

Peers (at most one):
  --peer CMD          a program that prints its port on its first line and
                      serves until its standard input ends; what it prints
                      after the port is its transcript (--peer-has)
  --nginx-env FILE    the nginx of the CTest fixture "nginx": its port from
                      the env file peers.sh writes
  --k8s-fake SCRIPT   the fake Kubernetes API server, with --k8s-tls DIR
                      (its certificates, made there by tests/peers/k8scerts.sh
                      when missing), --k8s-token TOKEN and --k8s-seed FILE;
                      --advance NS/NAME moves that job on (running, then
                      complete) once it was created; --service-account
                      NS:TOKEN writes @DIR@/sa with namespace, token and the
                      test CA as ca.crt
  --closed-port       no peer: @PORT@ is a loopback port nothing listens on
In the program's arguments, environment (--env NAME=VALUE) and settings
(--setting "name = value", written to a file named by XU_SETTINGS), @PORT@
is the peer's port and @DIR@ a fresh folder of the run.

Checks: --exit N[,N...] (0 by default), --out REGEX and --err REGEX (each must
match somewhere in standard output or error; multiline), --not-out REGEX,
--peer-has REGEX (the peer's transcript, or the fake API server's request
record). A peer that cannot start fails the run; so does a program that
takes longer than --timeout seconds (60).
"""
import argparse
import http.client
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


class Peer:
    """A program that prints its port and serves until its input ends."""

    def __init__(self, command, folder):
        errors = os.path.join(folder, "peer.err")
        with open(errors, "wb") as log:
            self.proc = subprocess.Popen(command, shell=True, stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=log)
        line = self.readline(10)
        if not line.strip().isdigit():
            self.proc.kill()
            self.proc.wait()
            fail(f"the peer did not start: {command}\n{open(errors).read()}")
        self.port = line.strip()

    def readline(self, seconds):
        got = []
        reader = threading.Thread(target=lambda: got.append(self.proc.stdout.readline().decode()))
        reader.daemon = True
        reader.start()
        reader.join(seconds)
        return got[0] if got else ""

    def stop(self):
        try:
            out, _ = self.proc.communicate(input=b"", timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("the peer did not stop when its input ended")
        return out.decode("utf-8", "replace")


class K8sFake:
    """tests/peers/k8sfake.py on a free port; its requests land in a record."""

    def __init__(self, script, folder, tls, token, seed):
        port_file = os.path.join(folder, "k8s.port")
        self.record = os.path.join(folder, "k8s.jsonl")
        command = ["python3", script, "--port-file", port_file, "--record", self.record]
        if tls:
            here = os.path.dirname(os.path.abspath(__file__))
            certs = os.path.join(here, "..", "peers", "k8scerts.sh")
            if subprocess.run(["sh", certs, tls]).returncode != 0:
                fail("the test certificates could not be made")
            command += ["--tls", os.path.join(tls, "server.crt"), os.path.join(tls, "server.key")]
        if token:
            command += ["--token", token]
        if seed:
            command += ["--seed", seed]
        self.log = open(os.path.join(folder, "k8s.log"), "wb")
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log)
        end = time.time() + 10
        while not (os.path.exists(port_file) and open(port_file).read().strip()):
            if self.proc.poll() is not None or time.time() > end:
                self.stop()
                fail("the fake API server did not start:\n" +
                     open(os.path.join(folder, "k8s.log")).read())
            time.sleep(0.02)
        self.port = open(port_file).read().strip()

    def requests(self):
        return open(self.record).read() if os.path.exists(self.record) else ""

    def advance_when_created(self, ns, name, seconds):
        """Runs the job, then completes it, once its creation is recorded."""
        end = time.time() + seconds
        while f'"/apis/batch/v1/namespaces/{ns}/jobs"' not in self.requests():
            if time.time() > end:
                return
            time.sleep(0.05)
        for _ in range(2):
            time.sleep(0.3)
            c = http.client.HTTPConnection("127.0.0.1", int(self.port), timeout=10)
            c.request("POST", f"/_fake/advance/{ns}/{name}", body=b"")
            c.getresponse().read()
            c.close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)
        self.log.close()
        return self.requests()


def nginx_port(env_file):
    if not os.path.exists(env_file):
        fail(f"nginx is not running ({env_file} is missing; the CTest fixture \"nginx\" starts it)")
    for line in open(env_file):
        if line.startswith("NGINX_PLAIN_PORT="):
            return line.split("=", 1)[1].strip()
    fail(f"no NGINX_PLAIN_PORT in {env_file}")


def main():
    if "--" not in sys.argv:
        fail(__doc__)
    split = sys.argv.index("--")
    ap = argparse.ArgumentParser()
    ap.add_argument("--peer")
    ap.add_argument("--nginx-env")
    ap.add_argument("--closed-port", action="store_true")
    ap.add_argument("--k8s-fake")
    ap.add_argument("--k8s-tls")
    ap.add_argument("--k8s-token")
    ap.add_argument("--k8s-seed")
    ap.add_argument("--advance")
    ap.add_argument("--service-account")
    ap.add_argument("--env", action="append", default=[])
    ap.add_argument("--setting", action="append", default=[])
    ap.add_argument("--exit", default="0")
    ap.add_argument("--out", action="append", default=[])
    ap.add_argument("--not-out", action="append", default=[])
    ap.add_argument("--err", action="append", default=[])
    ap.add_argument("--peer-has", action="append", default=[])
    ap.add_argument("--timeout", type=float, default=60)
    o = ap.parse_args(sys.argv[1:split])
    program = sys.argv[split + 1:]
    if program and "/" in program[0]:
        program[0] = os.path.abspath(program[0])

    folder = tempfile.mkdtemp(prefix="host-example-")
    peer = fake = None
    try:
        port = ""
        if o.peer:
            peer = Peer(o.peer, folder)
            port = peer.port
        elif o.nginx_env:
            port = nginx_port(o.nginx_env)
        elif o.closed_port:
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = str(s.getsockname()[1])
        elif o.k8s_fake:
            fake = K8sFake(o.k8s_fake, folder, o.k8s_tls, o.k8s_token, o.k8s_seed)
            port = fake.port

        def fill(text):
            return text.replace("@PORT@", port).replace("@DIR@", folder)

        if o.service_account:
            ns, token = o.service_account.split(":", 1)
            sa = os.path.join(folder, "sa")
            os.mkdir(sa)
            open(os.path.join(sa, "namespace"), "w").write(ns)
            open(os.path.join(sa, "token"), "w").write(token + "\n")
            shutil.copy(os.path.join(o.k8s_tls, "ca.crt"), os.path.join(sa, "ca.crt"))

        env = dict(os.environ)
        for e in o.env:
            name, value = fill(e).split("=", 1)
            env[name] = value
        if o.setting:
            settings = os.path.join(folder, "settings")
            with open(settings, "w", encoding="utf-8") as f:
                f.write("".join(fill(s) + "\n" for s in o.setting))
            env["XU_SETTINGS"] = settings

        if o.advance:
            ns, name = o.advance.split("/", 1)
            threading.Thread(target=fake.advance_when_created, args=(ns, name, o.timeout),
                             daemon=True).start()
        try:
            p = subprocess.run([fill(a) for a in program], env=env, cwd=folder,
                               stdin=subprocess.DEVNULL, capture_output=True, timeout=o.timeout)
        except subprocess.TimeoutExpired:
            fail(f"{program[0]} did not end within {o.timeout:g} s")
        out = p.stdout.decode("utf-8", "replace")
        err = p.stderr.decode("utf-8", "replace")
        transcript = peer.stop() if peer else fake.stop() if fake else ""
        peer = fake = None

        problems = []
        if str(p.returncode) not in o.exit.split(","):
            problems.append(f"exit {p.returncode}, wanted {o.exit}")
        for pattern in o.out:
            if not re.search(pattern, out, re.M):
                problems.append(f"standard output lacks /{pattern}/")
        for pattern in o.not_out:
            if re.search(pattern, out, re.M):
                problems.append(f"standard output has /{pattern}/")
        for pattern in o.err:
            if not re.search(pattern, err, re.M):
                problems.append(f"standard error lacks /{pattern}/")
        for pattern in o.peer_has:
            if not re.search(pattern, transcript, re.M):
                problems.append(f"the peer saw no /{pattern}/")
        if problems:
            fail("\n".join(problems) + f"\n--- stdout ---\n{out}--- stderr ---\n{err}"
                 f"--- peer ---\n{transcript}")
        print(out, end="")
    finally:
        if peer:
            peer.proc.kill()
        if fake:
            fake.stop()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
