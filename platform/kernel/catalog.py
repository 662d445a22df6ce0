#!/usr/bin/env python3
"""messages.txt -> catalog.inc: one {id, u"text"} row per line "0xID<TAB>text".

Texts are kernel format strings; C escapes such as \\n are kept as written.
Lines starting with '#' and blank lines are skipped.
"""
import sys

def main(src, dst):
    rows = []
    with open(src, encoding="utf-8") as f:
        for n, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            ident, sep, text = line.partition("\t")
            if not sep or not ident.startswith("0x"):
                sys.exit(f"{src}:{n}: expected 0xID<TAB>text")
            int(ident, 16)
            text = text.replace('"', '\\"').replace('\\\\"', '\\"')
            rows.append(f'{{(XUStatus){ident}u, u"{text}"}},')
    with open(dst, "w", encoding="utf-8") as f:
        f.write("/* Generated from messages.txt. */\n" + "\n".join(rows) + "\n")

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
