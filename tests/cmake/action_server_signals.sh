#!/bin/sh
# action_server_signals.sh SERVER HOST PROGRAM EXPECTED
# The action server as a program: started without --stdin (its standard
# input ends at once) it prints its port and serves HOST's sessions; a
# second server asked for the same port cannot listen there; SIGTERM ends
# the first with status 0, and SIGINT one that --stdin keeps.
set -u
server=$1; host=$2; program=$3; expected=$4
dir=$(mktemp -d) || exit 1
pid=""
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$dir"' EXIT
fail() { echo "$*" >&2; exit 1; }

# start ARGS...: a server in the background, its port in $port.
start() {
  "$server" "$@" > "$dir/port" 2> "$dir/err" &
  pid=$!
  port=""
  for i in $(seq 1 100); do
    port=$(head -n 1 "$dir/port" 2>/dev/null)
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  fail "the action server did not print its port: $(cat "$dir/err")"
}

# stop SIGNAL: the server must end with status 0 within 10 seconds.
stop() {
  kill "-$1" "$pid"
  for i in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && fail "SIG$1 did not end the action server"
  wait "$pid"
  rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "the action server ended with status $rc after SIG$1"
}

start --port 0 < /dev/null
"$host" run --server "127.0.0.1:$port" "$program" > "$dir/out" 2> "$dir/host.err" ||
  fail "the program failed: $(cat "$dir/host.err")"
cmp -s "$dir/out" "$expected" || fail "standard output differs: $(cat "$dir/out")"

"$server" --port "$port" < /dev/null > /dev/null 2> "$dir/second.err" &&
  fail "a second server listened on port $port"
grep -q "cannot listen on 127.0.0.1 port $port" "$dir/second.err" ||
  fail "the second server said: $(cat "$dir/second.err")"
stop TERM

# --stdin: standard input stays open here, so only the signal ends it.
mkfifo "$dir/in" || exit 1
exec 9<> "$dir/in"
start --stdin < "$dir/in"
stop INT
exec 9>&-
exit 0
