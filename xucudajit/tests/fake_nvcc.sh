#!/bin/sh
# Stands in for nvcc in tests. It writes its argv, one a line, to
# $FAKE_NVCC_LOG, prints the output $FAKE_NVCC_OUTPUT names, copies
# $FAKE_NVCC_LIBRARY to the file after "-o" (links it there when
# $FAKE_NVCC_LINK is set) and exits with $FAKE_NVCC_EXIT.
if [ -n "$FAKE_NVCC_LOG" ]; then
  printf '%s\n' "$0" > "$FAKE_NVCC_LOG"
  for a in "$@"; do printf '%s\n' "$a" >> "$FAKE_NVCC_LOG"; done
fi
out=
prev=
for a in "$@"; do
  [ "$prev" = "-o" ] && out=$a
  prev=$a
done
case "$FAKE_NVCC_OUTPUT" in
  ab) printf 'a\n\nb\n' ;;
  both) printf 'to output\n'; printf 'to error\n' >&2 ;;
  big)
    # 2000 lines of 100 bytes: "line NNNN " and 89 dots and the line end.
    dots=.........................................................................................
    i=0
    while [ $i -lt 2000 ]; do
      printf 'line %04d %s\n' $i "$dots"
      i=$((i + 1))
    done ;;
esac
if [ -n "$FAKE_NVCC_LIBRARY" ] && [ -n "$out" ]; then
  if [ -n "$FAKE_NVCC_LINK" ]; then
    ln -s "$FAKE_NVCC_LIBRARY" "$out" || exit 3
  else
    cp "$FAKE_NVCC_LIBRARY" "$out" || exit 3
  fi
fi
exit "${FAKE_NVCC_EXIT:-0}"
