#!/bin/sh
# k8scerts.sh DIR - the certificates of the fake Kubernetes API server, made
# once in DIR and then reused: a test CA (ca.crt, ca.key), a server
# certificate for localhost and 127.0.0.1 (server.crt, server.key), and one
# for another name, other.invalid (other.crt, other.key), both signed by
# the CA. Needs openssl (./xu installs it).
set -eu
dir=$1
mkdir -p "$dir"
exec 9>"$dir/.lock"
command -v flock >/dev/null 2>&1 && flock 9
[ -s "$dir/other.crt" ] && exit 0
command -v openssl >/dev/null 2>&1 || { echo "k8scerts.sh: openssl is not installed" >&2; exit 1; }
tmp=$(mktemp -d "$dir/.new.XXXXXX")
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/ca.key" 2>/dev/null
openssl req -x509 -new -key "$tmp/ca.key" -days 3650 -subj "/CN=xu k8s test CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" -out "$tmp/ca.crt" 2>/dev/null
leaf() {
    name=$1 san=$2
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$tmp/$name.key" 2>/dev/null
    openssl req -new -key "$tmp/$name.key" -subj "/CN=$name" -out "$tmp/$name.csr" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' \
        "$san" >"$tmp/$name.cnf"
    openssl x509 -req -in "$tmp/$name.csr" -CA "$tmp/ca.crt" -CAkey "$tmp/ca.key" \
        -CAcreateserial -days 3650 -extfile "$tmp/$name.cnf" -out "$tmp/$name.crt" 2>/dev/null
}
leaf server "DNS:localhost,IP:127.0.0.1"
leaf other "DNS:other.invalid"
chmod 600 "$tmp"/*.key
# The file tested above goes in last.
for f in ca.key ca.crt server.key server.crt other.key other.crt; do mv -f "$tmp/$f" "$dir/$f"; done
rm -rf "$tmp"
