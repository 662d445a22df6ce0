#!/bin/sh
# k8s_kubectl.sh DIR - keeps the fake Kubernetes API server honest: the real
# client kubectl drives it over TLS (the test CA in the kubeconfig) with a
# bearer token the fake checks, as it would a cluster: get a config map,
# create a Job from a file, get it as JSON, delete it, and find it gone.
# Everything lives in DIR; the fake listens on a free loopback port.
set -eu
peer=k8s_kubectl.sh
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
[ $# -eq 1 ] || die "usage: $peer DIR"
dir=$1
rm -rf "$dir"
mkdir -p "$dir/home"
dir=$(cd "$dir" && pwd)
kubectl=$(find_cmd "kubectl is not installed (./xu test installs kubernetes-client)" kubectl)
command -v python3 >/dev/null 2>&1 || die "python3 is not installed"
sh "$here/k8scerts.sh" "$dir/../certs"
certs=$(cd "$dir/../certs" && pwd)

cat >"$dir/seed.yaml" <<'YAML'
apiVersion: v1
kind: ConfigMap
metadata: {name: cm, namespace: ns}
data: {job.yaml: "kind: Job"}
YAML
cat >"$dir/job.yaml" <<'YAML'
apiVersion: batch/v1
kind: Job
metadata: {name: j1}
spec:
  template:
    spec:
      containers: [{name: c, image: busybox, command: ["true"]}]
      restartPolicy: Never
YAML

python3 "$here/k8sfake.py" --port-file "$dir/port" --record "$dir/requests.jsonl" \
    --tls "$certs/server.crt" "$certs/server.key" --token kubectl-token \
    --seed "$dir/seed.yaml" 2>"$dir/fake.log" &
fake=$!
trap 'kill $fake 2>/dev/null; wait $fake 2>/dev/null || true' EXIT
i=0
while [ ! -s "$dir/port" ]; do
    i=$((i + 1))
    [ $i -lt 300 ] || die "the fake API server did not start: $(cat "$dir/fake.log")"
    kill -0 $fake 2>/dev/null || die "the fake API server exited: $(cat "$dir/fake.log")"
    sleep 0.02
done
port=$(cat "$dir/port")

cat >"$dir/kubeconfig" <<YAML
apiVersion: v1
kind: Config
clusters:
- name: fake
  cluster: {server: "https://localhost:$port", certificate-authority: "$certs/ca.crt"}
users:
- name: tester
  user: {token: kubectl-token}
contexts:
- name: fake
  context: {cluster: fake, user: tester, namespace: ns}
current-context: fake
YAML

k() { HOME="$dir/home" timeout 60 "$kubectl" --kubeconfig "$dir/kubeconfig" --cache-dir "$dir/cache" "$@"; }
expect() {
    what=$1 pattern=$2 out=$3
    printf '%s\n' "$out" | grep -q -- "$pattern" || die "$what: expected /$pattern/ in: $out"
}

out=$(k get configmap cm 2>&1) || die "get configmap failed: $out"
expect "get configmap" "^cm " "$out"
out=$(k get configmap cm -o jsonpath='{.data.job\.yaml}' 2>&1) || die "get configmap -o jsonpath failed: $out"
expect "config map data" "^kind: Job$" "$out"
# The fake publishes no OpenAPI schema: validation happens on its side.
out=$(k create -f "$dir/job.yaml" --validate=false 2>&1) || die "create -f failed: $out"
expect "create -f" "job.batch/j1 created" "$out"
out=$(k create -f "$dir/job.yaml" --validate=false 2>&1) && die "a second create succeeded: $out"
expect "second create" "AlreadyExists" "$out"
out=$(k get job j1 -o json 2>&1) || die "get job -o json failed: $out"
printf '%s' "$out" | python3 -c 'import json,sys
j=json.load(sys.stdin)
assert j["kind"]=="Job" and j["metadata"]["name"]=="j1" and j["metadata"]["namespace"]=="ns", j
assert j["status"]=={} or "startTime" not in j["status"], j' || die "get job -o json gave: $out"
out=$(k delete job j1 2>&1) || die "delete job failed: $out"
expect "delete job" 'job.batch "j1" deleted' "$out"
out=$(k get job j1 2>&1) && die "the job is still there: $out"
expect "get after delete" "NotFound" "$out"

# Every API request carried the token; none was refused.
python3 - "$dir/requests.jsonl" <<'PY' || die "the requests were not as a cluster gets them"
import json, sys
reqs = [json.loads(l) for l in open(sys.argv[1])]
assert reqs, "no requests"
for r in reqs:
    assert r["headers"].get("authorization") == "Bearer kubectl-token", r
methods = [(r["method"], r["path"].split("?")[0]) for r in reqs]
assert ("POST", "/apis/batch/v1/namespaces/ns/jobs") in methods, methods
assert ("DELETE", "/apis/batch/v1/namespaces/ns/jobs/j1") in methods, methods
PY
echo "$peer: kubectl $("$kubectl" version --client 2>/dev/null | head -n 1) drove the fake API server"
