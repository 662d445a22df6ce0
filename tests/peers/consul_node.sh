#!/bin/sh
# consul_node.sh - the npm client "consul" for the Consul client's peer
# test, installed with Node's own package manager into a project-local
# folder (never globally).
#
#   sh consul_node.sh install DIR   install (once) into DIR/node_modules
#   sh consul_node.sh status DIR    exit 0 when it is installed
peer=consul_node
. "$(dirname "$0")/common.sh"
peer_args "install|status" "$@"

# The version the peer test was written against.
version=2.0.1

installed() {
    [ -f "$dir/node_modules/consul/package.json" ] &&
        grep -q "\"version\": \"$version\"" "$dir/node_modules/consul/package.json"
}

case "$cmd" in
install)
    find_cmd "node is not installed (./xu installs nodejs)" node >/dev/null
    find_cmd "npm is not installed (./xu installs npm)" npm >/dev/null
    # One installer at a time; the others wait and then find it done.
    exec 9>"$dir/.lock"
    if command -v flock >/dev/null 2>&1; then flock 9; fi
    installed && exit 0
    npm install --prefix "$dir" --no-audit --no-fund --no-save --loglevel=error \
        "consul@$version" >"$dir/install.log" 2>&1 || {
        cat "$dir/install.log" >&2
        die "npm could not install consul@$version"
    }
    installed || die "consul@$version is not where npm was told to put it"
    ;;
status)
    installed
    ;;
*)
    die "unknown command $cmd"
    ;;
esac
