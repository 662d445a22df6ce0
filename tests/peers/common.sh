# common.sh - what the test peer scripts share: the command line, finding a
# program, free loopback ports, waiting for a listener, stopping a daemon by
# its pid file, and the common head of an nginx configuration. Sourced by peers.sh, basicauth.sh, proxy.sh and
# kdc.sh after they set $peer to their own name.

die() { echo "$peer: $*" >&2; exit 1; }

# peer_args USAGE "$@": sets cmd and dir (made, then absolute).
peer_args() {
    usage=$1
    shift
    [ $# -eq 2 ] || die "usage: $peer $usage DIR"
    cmd=$1
    dir=$2
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
}

# find_cmd HINT NAME...: the first NAME that is a command, else die with HINT.
find_cmd() {
    hint=$1
    shift
    for n in "$@"; do
        if command -v "$n" >/dev/null 2>&1; then command -v "$n"; return 0; fi
    done
    die "$hint"
}

# free_ports N: N free TCP ports on 127.0.0.1 (the system's choice, released
# at once).
free_ports() {
    python3 -c 'import socket,sys
s=[socket.socket() for _ in range(int(sys.argv[1]))]
for x in s: x.bind(("127.0.0.1",0))
print(*[x.getsockname()[1] for x in s])' "$1"
}

# Exit 0 once 127.0.0.1 accepts connections on every port given (5 s at most).
answer() {
    python3 -c 'import socket,sys,time
ports=[int(p) for p in sys.argv[1:]]
end=time.time()+5
while time.time()<end:
    ok=True
    for p in ports:
        s=socket.socket(); s.settimeout(1)
        try:
            s.connect(("127.0.0.1",p))
        except OSError:
            ok=False
        finally:
            s.close()
    if ok:
        sys.exit(0)
    time.sleep(0.05)
sys.exit(1)' "$@"
}

# running PIDFILE: exit 0 while the process it names lives.
running_pid() {
    [ -s "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null
}

# publish_env FILE: stdin becomes FILE at once, so a reader never sees half.
publish_env() {
    cat >"$1.new"
    mv -f "$1.new" "$1"
}

# stop_pid PIDFILE ENVFILE: withdraws ENVFILE, then a fast stop (these
# servers hold nothing worth a graceful one) and a wait until it is gone.
stop_pid() {
    rm -f "$2"
    [ -s "$1" ] || return 0
    pid=$(cat "$1")
    if kill -TERM "$pid" 2>/dev/null; then
        n=0
        while kill -0 "$pid" 2>/dev/null && [ $n -lt 100 ]; do
            n=$((n + 1))
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$1"
}

# nginx_conf_head CONNECTIONS: the top of an nginx configuration that keeps
# every file under $dir, up to the open http block. Started as root, nginx
# would hand its workers to another user, who may not even reach $dir (a
# checkout in a folder only its owner may enter): they stay the invoking user.
nginx_conf_head() {
    user_line=""
    [ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
    cat <<EOF
$user_line
daemon on;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections $1; }
http {
    access_log $dir/access.log;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
EOF
}
