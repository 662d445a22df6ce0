#!/bin/sh
# with_action_server.sh SERVER EXPECTED COMMAND...
# Starts the loopback action server, runs COMMAND with @PORT@ replaced by
# its port, and compares the command's standard output with the file
# EXPECTED. The server (started with --stdin) ends when this script closes
# its standard input.
set -u
server=$1; expected=$2; shift 2
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
mkfifo "$dir/in" || exit 1
"$server" --stdin < "$dir/in" > "$dir/port" &
pid=$!
exec 9> "$dir/in"
for i in $(seq 1 100); do
  [ -s "$dir/port" ] && break
  sleep 0.05
done
port=$(head -n 1 "$dir/port")
if [ -z "$port" ]; then
  echo "the action server did not start" >&2
  exit 1
fi
args=""
for a in "$@"; do
  a=$(printf '%s' "$a" | sed "s/@PORT@/$port/g")
  args="$args '$a'"
done
eval "$args" > "$dir/out" 2> "$dir/err"
rc=$?
exec 9>&-
wait "$pid"
if [ $rc -ne 0 ]; then
  echo "exit $rc" >&2; cat "$dir/err" >&2; exit 1
fi
if ! cmp -s "$dir/out" "$expected"; then
  echo "standard output differs; got:" >&2; cat "$dir/out" >&2
  echo "--- wanted:" >&2; cat "$expected" >&2
  exit 1
fi
exit 0
