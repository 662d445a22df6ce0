#!/bin/sh
# xu_packages.sh XU
# How ./xu run checks the Debian packages, with a copy of the script in a
# scratch tree whose build is up to date (fake ninja and xuhost) and fake
# dpkg-query and apt-get on PATH that log their calls:
# - everything installed: one package query for the whole list, then none
#   while the list and dpkg's database stay as they are;
# - a package missing: it is installed, also after a run that found all.
set -u
xu=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
fail() { echo "$*" >&2; echo "--- calls:" >&2; cat "$dir/calls" >&2 2>/dev/null; exit 1; }

mkdir -p "$dir/tree/build/bin" "$dir/bin"
cp "$xu" "$dir/tree/xu"
touch "$dir/tree/build/build.ninja"
printf '#!/bin/sh\necho "xuhost $*"\n' > "$dir/tree/build/bin/xuhost"
printf '#!/bin/sh\necho "ninja: no work to do."\n' > "$dir/bin/ninja"
# dpkg-query -W -f=FORMAT [PACKAGE...]: every package installed but those in
# $FAKE_MISSING; without packages (the list of provided names) nothing.
cat > "$dir/bin/dpkg-query" <<'FAKE'
#!/bin/sh
echo "dpkg-query $#" >> "$CALLS"
shift 2
for p in "$@"; do
  case " $FAKE_MISSING " in
    *" $p "*) printf '%s\tun \n' "$p" ;;
    *) printf '%s\tii \n' "$p" ;;
  esac
done
FAKE
printf '#!/bin/sh\necho "apt-get $*" >> "$CALLS"\n' > "$dir/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' > "$dir/bin/sudo"
chmod +x "$dir/bin/"* "$dir/tree/build/bin/xuhost"
export CALLS="$dir/calls" PATH="$dir/bin:$PATH"

run() {
  : > "$CALLS"
  out=$("$dir/tree/xu" run hello.tevl 2> "$dir/err") || fail "./xu run failed: $(cat "$dir/err")"
  [ "$out" = "xuhost run hello.tevl" ] || fail "./xu run ran: $out"
}

FAKE_MISSING="" run
[ "$(grep -c '^dpkg-query' "$CALLS")" = 1 ] || fail "not one package query"
grep -q '^apt-get' "$CALLS" && fail "an install with nothing missing"
FAKE_MISSING="" run
[ -s "$CALLS" ] && fail "the packages were asked again with nothing changed"

# A newer dpkg database means the stamp is stale: what is missing now is
# installed.
touch -d '2000-01-01' "$dir/tree/build/.packages-checked"
FAKE_MISSING="ninja-build gnuplot-nox" run
grep -q '^apt-get .*install.* ninja-build gnuplot-nox' "$CALLS" ||
  fail "the missing packages were not installed"
exit 0
