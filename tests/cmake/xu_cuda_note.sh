#!/bin/sh
# xu_cuda_note.sh XU
# With no CUDA toolkit under $CUDA_HOME or /usr/local/cuda, ./xu says so in
# one line at its start; with one, it says nothing of CUDA. The toolkit is
# hidden by an empty file system over /usr/local/cuda in a mount namespace
# of the test's own (an unprivileged user maps itself to root for that).
set -u
xu=$1
ns="--mount"
[ "$(id -u)" -eq 0 ] || ns="--user --map-root-user --mount"
err=$(CUDA_HOME=/nowhere unshare $ns sh -c '
  mkdir -p /usr/local/cuda 2>/dev/null
  mount -t tmpfs none /usr/local/cuda || exit 3
  "$0" help 2>&1 >/dev/null' "$xu") || { echo "no mount namespace to hide the toolkit in" >&2; exit 1; }
[ "$(printf '%s\n' "$err" | grep -c CUDA)" = 1 ] || { echo "wanted one CUDA line, got: $err" >&2; exit 1; }
printf '%s\n' "$err" | grep -qx 'xu: no CUDA toolkit under \$CUDA_HOME (/nowhere) or /usr/local/cuda: the CUDA tests will fail without it' ||
  { echo "got: $err" >&2; exit 1; }
# A toolkit under $CUDA_HOME is found there.
home=$(mktemp -d) || exit 1
mkdir -p "$home/bin" "$home/lib64" && printf '#!/bin/sh\n' > "$home/bin/nvcc" && chmod +x "$home/bin/nvcc" &&
  touch "$home/lib64/libcudart.so"
err=$(CUDA_HOME=$home unshare $ns sh -c '
  mkdir -p /usr/local/cuda 2>/dev/null
  mount -t tmpfs none /usr/local/cuda || exit 3
  "$0" help 2>&1 >/dev/null' "$xu")
rc=$?
rm -rf "$home"
[ $rc -eq 0 ] && ! printf '%s' "$err" | grep -q CUDA || { echo "with \$CUDA_HOME set: $err" >&2; exit 1; }
exit 0
