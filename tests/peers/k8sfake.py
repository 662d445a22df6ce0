#!/usr/bin/env python3
"""k8sfake.py - a small fake of the Kubernetes API server for the tests.

It serves config maps, batch jobs and any namespaced object posted to
/apis/{group}/{version}/namespaces/{ns}/{resource}, with the discovery
documents a real client asks for first. It listens on a free port of
127.0.0.1 (plain, or TLS with --tls CERT KEY), writes that port to
--port-file once it accepts, and appends every API request it receives to
--record as one JSON line: method, path (with the query), headers (names
lower-cased) and body.

  --token VALUE   answer 401 unless "Authorization: Bearer VALUE" is sent
  --seed FILE     YAML documents (config maps, jobs) to start with

Test controls, never recorded and never checked for a token:
  POST /_fake/advance/{ns}/{name}   the job runs (active 1, startTime), then
                                    on the next call completes (succeeded 1,
                                    completionTime)
Every reply is JSON ("Content-Type: application/json") with an "Audit-Id".
"""
import argparse
import copy
import datetime
import http.server
import json
import os
import re
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import uuid

import yaml

NAME_RE = re.compile(r"^[a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*$")

LOCK = threading.Lock()
# (group, version, ns, resource) -> {name: object}
STORE = {}
RESOURCE_VERSION = [1]
RECORD = [None]
TOKEN = [None]


def now():
    return datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def next_version():
    RESOURCE_VERSION[0] += 1
    return str(RESOURCE_VERSION[0])


def status(code, reason, message, details=None):
    body = {"kind": "Status", "apiVersion": "v1", "metadata": {},
            "status": "Failure" if code >= 300 else "Success",
            "message": message, "reason": reason, "code": code}
    if details is not None:
        body["details"] = details
    return code, body


def kind_of(resource):
    return {"configmaps": "ConfigMap", "jobs": "Job"}.get(resource)


def api_version_of(group, version):
    return version if group == "" else group + "/" + version


def store_object(group, version, ns, resource, obj):
    meta = obj.setdefault("metadata", {})
    meta["namespace"] = ns
    meta.setdefault("uid", str(uuid.uuid4()))
    meta.setdefault("creationTimestamp", now())
    meta["resourceVersion"] = next_version()
    if resource == "jobs":
        obj.setdefault("status", {})
    STORE.setdefault((group, version, ns, resource), {})[meta["name"]] = obj


def create(group, version, ns, resource, raw):
    try:
        obj = yaml.safe_load(raw) if raw.strip() else None
    except yaml.YAMLError as e:
        return status(400, "BadRequest", "the body is not YAML or JSON: %s" % e)
    if not isinstance(obj, dict):
        return status(400, "BadRequest", "the body is not an object")
    expected_kind = kind_of(resource)
    name = (obj.get("metadata") or {}).get("name") if isinstance(obj.get("metadata"), dict) else None
    problems = []
    if expected_kind is not None and obj.get("kind") != expected_kind:
        problems.append("kind must be %s" % expected_kind)
    if obj.get("apiVersion") != api_version_of(group, version):
        problems.append("apiVersion must be %s" % api_version_of(group, version))
    if not isinstance(name, str) or len(name) > 253 or not NAME_RE.match(name):
        problems.append("metadata.name must be a DNS-1123 name")
    if resource == "jobs" and not isinstance((obj.get("spec") or {}).get("template"), dict):
        problems.append("spec.template is required")
    if problems:
        return status(422, "Invalid", "; ".join(problems),
                      {"name": name if isinstance(name, str) else "", "kind": resource})
    objects = STORE.setdefault((group, version, ns, resource), {})
    if name in objects:
        return status(409, "AlreadyExists", '%s "%s" already exists' % (resource, name),
                      {"name": name, "group": group, "kind": resource})
    obj = copy.deepcopy(obj)
    store_object(group, version, ns, resource, obj)
    return 201, obj


def delete(group, version, ns, resource, name, raw):
    objects = STORE.get((group, version, ns, resource), {})
    if name not in objects:
        return status(404, "NotFound", '%s "%s" not found' % (resource, name),
                      {"name": name, "group": group, "kind": resource})
    try:
        options = yaml.safe_load(raw) if raw.strip() else {}
    except yaml.YAMLError as e:
        return status(400, "BadRequest", "the delete options are not YAML or JSON: %s" % e)
    if not isinstance(options, dict):
        options = {}
    obj = objects.pop(name)
    if options.get("propagationPolicy") == "Foreground":
        obj = copy.deepcopy(obj)
        obj["metadata"]["deletionTimestamp"] = now()
        obj["metadata"]["deletionGracePeriodSeconds"] = options.get("gracePeriodSeconds", 0)
        obj["metadata"]["finalizers"] = ["foregroundDeletion"]
        return 200, obj
    return status(200, "", "", {"name": name, "group": group, "kind": resource,
                                "uid": obj["metadata"].get("uid")})


def listing(group, version, ns, resource, query):
    items = list(STORE.get((group, version, ns, resource), {}).values())
    selector = query.get("fieldSelector", [""])[0]
    if selector.startswith("metadata.name="):
        wanted = selector[len("metadata.name="):]
        items = [o for o in items if o["metadata"]["name"] == wanted]
    kind = (kind_of(resource) or "Object") + "List"
    return 200, {"kind": kind, "apiVersion": api_version_of(group, version),
                 "metadata": {"resourceVersion": str(RESOURCE_VERSION[0])}, "items": items}


def advance(ns, name):
    job = STORE.get(("batch", "v1", ns, "jobs"), {}).get(name)
    if job is None:
        return status(404, "NotFound", "no such job")
    st = job.setdefault("status", {})
    if "startTime" not in st:
        st.update({"startTime": now(), "active": 1})
    else:
        st.pop("active", None)
        st.update({"succeeded": 1, "completionTime": now(),
                   "conditions": [{"type": "Complete", "status": "True"}]})
    job["metadata"]["resourceVersion"] = next_version()
    return 200, job


def discovery(path):
    if path == "/api":
        return 200, {"kind": "APIVersions", "versions": ["v1"],
                     "serverAddressByClientCIDRs": [{"clientCIDR": "0.0.0.0/0",
                                                     "serverAddress": "127.0.0.1"}]}
    if path == "/apis":
        return 200, {"kind": "APIGroupList", "apiVersion": "v1", "groups": [
            {"name": "batch", "versions": [{"groupVersion": "batch/v1", "version": "v1"}],
             "preferredVersion": {"groupVersion": "batch/v1", "version": "v1"}}]}
    verbs = ["create", "delete", "get", "list", "patch", "update", "watch"]
    if path == "/api/v1":
        return 200, {"kind": "APIResourceList", "groupVersion": "v1", "resources": [
            {"name": "configmaps", "singularName": "configmap", "namespaced": True,
             "kind": "ConfigMap", "verbs": verbs, "shortNames": ["cm"]}]}
    if path == "/apis/batch/v1":
        return 200, {"kind": "APIResourceList", "apiVersion": "v1", "groupVersion": "batch/v1",
                     "resources": [{"name": "jobs", "singularName": "job", "namespaced": True,
                                    "kind": "Job", "verbs": verbs, "categories": ["all"]}]}
    m = re.match(r"^/api/v1/namespaces/([^/]+)$", path)
    if m is not None:
        return 200, {"kind": "Namespace", "apiVersion": "v1",
                     "metadata": {"name": m.group(1)}, "status": {"phase": "Active"}}
    if path == "/version":
        return 200, {"major": "1", "minor": "20", "gitVersion": "v1.20.0-fake",
                     "platform": "linux/amd64"}
    return None


OBJECT_RE = re.compile(
    r"^/(?:api/(?P<cv>[^/]+)|apis/(?P<group>[^/]+)/(?P<gv>[^/]+))"
    r"/namespaces/(?P<ns>[^/]+)/(?P<resource>[^/]+)(?:/(?P<name>[^/]+))?$")


def route(method, path, query, raw):
    found = discovery(path) if method == "GET" else None
    if found is not None:
        return found
    m = OBJECT_RE.match(path)
    if m is None:
        return status(404, "NotFound", "the server could not find the requested resource")
    group = m.group("group") or ""
    version = m.group("cv") or m.group("gv")
    ns, resource, name = m.group("ns"), m.group("resource"), m.group("name")
    if method == "POST" and name is None:
        return create(group, version, ns, resource, raw)
    if method == "GET" and name is None:
        return listing(group, version, ns, resource, query)
    if method == "GET":
        obj = STORE.get((group, version, ns, resource), {}).get(name)
        if obj is None:
            return status(404, "NotFound", '%s "%s" not found' % (resource, name),
                          {"name": name, "group": group, "kind": resource})
        return 200, obj
    if method == "DELETE" and name is not None:
        return delete(group, version, ns, resource, name, raw)
    return status(405, "MethodNotAllowed", "the server does not allow this method")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.rfile.readline()
                    break
                data += self.rfile.read(size)
                self.rfile.readline()
            return data
        return self.rfile.read(length) if length > 0 else b""

    def reply(self, code, obj):
        data = json.dumps(obj).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Audit-Id", str(uuid.uuid4()))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def handle_any(self):
        raw = self.body().decode("utf-8", "replace")
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        query = urllib.parse.parse_qs(parsed.query)
        with LOCK:
            if path.startswith("/_fake/"):
                parts = path.split("/")
                if self.command == "POST" and len(parts) == 5 and parts[2] == "advance":
                    self.reply(*advance(parts[3], parts[4]))
                else:
                    self.reply(*status(404, "NotFound", "no such control"))
                return
            if RECORD[0] is not None:
                entry = {"method": self.command, "path": self.path,
                         "headers": {k.lower(): v for k, v in self.headers.items()},
                         "body": raw}
                with open(RECORD[0], "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
            if TOKEN[0] is not None and self.headers.get("Authorization") != "Bearer " + TOKEN[0]:
                self.reply(*status(401, "Unauthorized", "Unauthorized"))
                return
            self.reply(*route(self.command, path, query, raw))

    do_GET = do_POST = do_DELETE = do_PUT = do_PATCH = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def seed(path):
    with open(path, encoding="utf-8") as f:
        for doc in yaml.safe_load_all(f):
            if not isinstance(doc, dict):
                continue
            ns = doc.get("metadata", {}).get("namespace", "default")
            group, _, version = doc["apiVersion"].rpartition("/")
            resource = {"ConfigMap": "configmaps", "Job": "jobs"}[doc["kind"]]
            store_object(group, version, ns, resource, doc)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--record")
    ap.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    ap.add_argument("--token")
    ap.add_argument("--seed")
    args = ap.parse_args()
    RECORD[0] = args.record
    TOKEN[0] = args.token
    if args.seed:
        seed(args.seed)
    server = Server(("127.0.0.1", 0), Handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    # Ends with the process that started it, even one that did not stop it.
    parent = os.getppid()

    def watch_parent():
        while True:
            if os.getppid() != parent:
                os._exit(0)
            time.sleep(0.5)

    threading.Thread(target=watch_parent, daemon=True).start()
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
