#!/usr/bin/env python3
"""echo_peer.py - an HTTP/1.1 server on a free port of 127.0.0.1 for the
HTTP host example: GET /get answers a JSON document naming the request,
POST /post answers one that holds the body it read (up to 64 KiB), anything
else 404. It prints its port on the first line and serves until its
standard input ends."""
import http.server
import json
import socketserver
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def answer(self, code, doc):
        body = (json.dumps(doc, sort_keys=True) + "\n").encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/get":
            self.answer(200, {"method": "GET", "path": self.path})
        else:
            self.answer(404, {"error": "no such path"})

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length > 65536:
            self.answer(413, {"error": "too large"})
            self.close_connection = True
            return
        data = self.rfile.read(length).decode("utf-8", "replace")
        if self.path == "/post":
            self.answer(200, {"method": "POST", "path": self.path, "data": data,
                              "type": self.headers.get("Content-Type")})
        else:
            self.answer(404, {"error": "no such path"})

    def log_message(self, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
