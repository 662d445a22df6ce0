#!/usr/bin/env python3
"""Generate base/src/unicode_tables.cc: the base library's character class
ranges, ASCII class rows, case mapping and case folding tables.

The class ranges, the ASCII rows and the folding tables are derived from the
Unicode Character Database 9.0.0. The case mapping tables hold the library's
own fixed mapping list (CASE_UPPER / CASE_LOWER below), which predates that
data and keeps its oddities on purpose.

Every table is checked against the row counts the library relies on; any
difference stops the generator with a message and exit status 1.

Usage:
  gen_unicode.py [--ucd DIR] [--out FILE]   write the tables
  gen_unicode.py [--ucd DIR] --check        compare with the committed file
The UCD directory defaults to tools/ucd-9.0.0, the copy kept in the repository
(its licence is tools/ucd-9.0.0/LICENSE).
Exit status: 0 done / identical, 1 failure or difference, 2 UCD not found.
"""

import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUT = os.path.join(ROOT, "base", "src", "unicode_tables.cc")
DEFAULT_UCD = os.path.join(ROOT, "tools", "ucd-9.0.0")

MAX_CP = 0x10FFFF


class GenError(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise GenError(what)


# ------------------------------------------------------------ UCD input

def read_unicode_data(ucd):
    """General category of every assigned code point, and the simple upper,
    lower and title mappings."""
    cat = {}
    upper, lower, title = {}, {}, {}
    bidi = {}
    first = None
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 15:
                continue
            cp = int(fields[0], 16)
            name, gc = fields[1], fields[2]
            if name.endswith(", First>"):
                first = cp
                continue
            if name.endswith(", Last>"):
                expect(first is not None, "range end without start at %04X" % cp)
                for c in range(first, cp + 1):
                    cat[c] = gc
                    bidi[c] = fields[4]
                first = None
                continue
            cat[cp] = gc
            bidi[cp] = fields[4]
            if fields[12]:
                upper[cp] = int(fields[12], 16)
            if fields[13]:
                lower[cp] = int(fields[13], 16)
            if fields[14]:
                title[cp] = int(fields[14], 16)
    expect(len(cat) > 200000, "UnicodeData.txt looks truncated")
    return cat, bidi, upper, lower, title


def read_white_space(ucd):
    cps = set()
    with open(os.path.join(ucd, "PropList.txt"), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            rng, prop = [s.strip() for s in line.split(";")]
            if prop != "White_Space":
                continue
            if ".." in rng:
                a, b = rng.split("..")
                cps.update(range(int(a, 16), int(b, 16) + 1))
            else:
                cps.add(int(rng, 16))
    return cps


# ------------------------------------------------------ category bits

CATEGORY_BITS = {
    "Lu": 0, "Ll": 1, "Lt": 2, "Mn": 3, "Mc": 4, "Me": 5, "Nd": 6, "Nl": 7,
    "No": 8, "Zs": 9, "Zl": 10, "Zp": 11, "Cc": 12, "Cf": 13, "Cs": 14,
    "Co": 15, "Cn": 16, "Lm": 17, "Lo": 18, "Pc": 19, "Pd": 20, "Ps": 21,
    "Pe": 22, "Pi": 23, "Pf": 24, "Po": 25, "Sm": 26, "Sc": 27, "Sk": 28,
    "So": 29,
}

BIDI_CLASSES = ["L", "LRE", "LRO", "R", "AL", "RLE", "RLO", "PDF", "EN", "ES",
                "ET", "AN", "CS", "NSM", "BN", "B", "S", "WS", "ON"]

# What the ASCII rows must hold: (code points, category, bidirectional class).
ASCII_EXPECTED = [
    ("00-08 0E-1B 7F", "Cc", "BN"),
    ("09 0B 1F", "Cc", "S"),
    ("0A 0D 1C-1E", "Cc", "B"),
    ("0C", "Cc", "WS"),
    ("20", "Zs", "WS"),
    ("21 22 26 27 2A 3B 3F 40 5C", "Po", "ON"),
    ("23 25", "Po", "ET"),
    ("24", "Sc", "ET"),
    ("28 5B 7B", "Ps", "ON"),
    ("29 5D 7D", "Pe", "ON"),
    ("2B", "Sm", "ES"),
    ("2C 2E 2F 3A", "Po", "CS"),
    ("2D", "Pd", "ES"),
    ("30-39", "Nd", "EN"),
    ("3C-3E 7C 7E", "Sm", "ON"),
    ("41-5A", "Lu", "L"),
    ("5E 60", "Sk", "ON"),
    ("5F", "Pc", "ON"),
    ("61-7A", "Ll", "L"),
]


def expand_hex_list(text):
    out = []
    for item in text.split():
        if "-" in item:
            a, b = item.split("-")
            out.extend(range(int(a, 16), int(b, 16) + 1))
        else:
            out.append(int(item, 16))
    return out


def ascii_rows(cat, bidi):
    expected = {}
    for cps, gc, bc in ASCII_EXPECTED:
        for cp in expand_hex_list(cps):
            expect(cp not in expected, "ASCII row %02X listed twice" % cp)
            expected[cp] = (gc, bc)
    expect(sorted(expected) == list(range(128)), "ASCII rows do not cover 00-7F")
    rows = []
    for cp in range(128):
        gc, bc = cat[cp], bidi[cp]
        expect((gc, bc) == expected[cp],
               "ASCII %02X is %s/%s in the data, %s/%s expected" % ((cp, gc, bc) + expected[cp]))
        up = cp - 0x20 if 0x61 <= cp <= 0x7A else 0
        lo = cp + 0x20 if 0x41 <= cp <= 0x5A else 0
        rows.append((cp, 1 << CATEGORY_BITS[gc], BIDI_CLASSES.index(bc), 0, up, lo, 0, 0))
    return rows


# ------------------------------------------------------- class ranges

def category_intervals(cat, cuts):
    """Maximal runs (first, last, category) over the whole code space, also
    split at the given code points so that a class may name ranges of its own."""
    points = sorted(set(cat) | {c - 1 for c in cat} | {c + 1 for c in cat} | set(cuts) | {0})
    out = []
    for cp in points:
        if cp < 0 or cp > MAX_CP:
            continue
        gc = cat.get(cp, "Cn")
        if out and out[-1][2] == gc and cp not in cuts:
            continue
        out.append([cp, None, gc])
    for i in range(len(out) - 1):
        out[i][1] = out[i + 1][0] - 1
    out[-1][1] = MAX_CP
    return [tuple(x) for x in out]


def runs(intervals, pred):
    """Rows of the code points whose interval satisfies pred(first, category)."""
    rows = []
    for first, last, gc in intervals:
        if not pred(first, gc):
            continue
        if rows and rows[-1][1] == first - 1:
            rows[-1] = (rows[-1][0], last)
        else:
            rows.append((first, last))
    return rows


SPACE_LIST = [(0x0009, 0x000D), (0x0020, 0x0020), (0x0085, 0x0085), (0x00A0, 0x00A0),
              (0x1680, 0x1680), (0x2000, 0x200A), (0x2028, 0x2028), (0x2029, 0x2029),
              (0x202F, 0x202F), (0x205F, 0x205F), (0x3000, 0x3000)]

XDIGIT_LETTERS = [(0x41, 0x46), (0x61, 0x66), (0xFF21, 0xFF26), (0xFF41, 0xFF46)]

# name, rows, first row, last row
RANGE_COUNTS = [
    ("Digit", 54, (0x30, 0x39), (0x1E950, 0x1E959)),
    ("Lower", 633, (0x61, 0x7A), (0x1E922, 0x1E943)),
    ("Upper", 627, (0x41, 0x5A), (0x1E900, 0x1E921)),
    ("Alpha", 571, (0x41, 0x5A), (0x2F800, 0x2FA1D)),
    ("Space", 11, (0x09, 0x0D), (0x3000, 0x3000)),
    ("Print", 641, (0x20, 0x7E), (0xE0100, 0xE01EF)),
    ("XDigit", 58, (0x30, 0x39), (0x1E950, 0x1E959)),
    ("Punct", 168, (0x21, 0x23), (0x1E95E, 0x1E95F)),
    ("Graph", 641, (0x21, 0x7E), (0xE0100, 0xE01EF)),
    ("Cntrl", 20, (0x00, 0x1F), (0xE0020, 0xE007F)),
]


def class_ranges(cat, white_space):
    def in_list(rows, cp):
        return any(a <= cp <= b for a, b in rows)

    cuts = {0xE000, 0xF900}
    for a, b in XDIGIT_LETTERS:
        cuts.update((a, b + 1))
    iv = category_intervals(cat, cuts)
    letters = ("Lu", "Ll", "Lt", "Lm", "Lo")
    tables = {
        "Digit": runs(iv, lambda c, gc: gc == "Nd"),
        "Lower": runs(iv, lambda c, gc: gc == "Ll"),
        "Upper": runs(iv, lambda c, gc: gc == "Lu"),
        "Alpha": runs(iv, lambda c, gc: gc in letters),
        "Space": list(SPACE_LIST),
        "Print": runs(iv, lambda c, gc: gc not in ("Cc", "Cf", "Cs", "Co", "Cn")),
        "XDigit": runs(iv, lambda c, gc: gc == "Nd" or in_list(XDIGIT_LETTERS, c)),
        "Punct": runs(iv, lambda c, gc: gc[0] == "P"),
        "Graph": runs(iv, lambda c, gc: gc[0] in "LMNPS" or 0xE000 <= c <= 0xF8FF),
        "Cntrl": runs(iv, lambda c, gc: gc in ("Cc", "Cf", "Zl", "Zp")),
    }
    listed = set()
    for a, b in SPACE_LIST:
        listed.update(range(a, b + 1))
    expect(listed == white_space, "the white-space list differs from White_Space")
    for name, count, first, last in RANGE_COUNTS:
        rows = tables[name]
        expect(len(rows) == count, "%s table has %d rows, %d expected" % (name, len(rows), count))
        expect(rows[0] == first and rows[-1] == last,
               "%s table runs %X-%X .. %X-%X" % ((name,) + rows[0] + rows[-1]))
    return tables


# ------------------------------------------------------- case mapping

# The library's case mapping: ranges with the delta to add; "/2" takes every
# second code point of the range.
CASE_UPPER = """
0061-007A -32; 00E0-00F6 -32; 00F8-00FE -32; 00FF +121; 0101-012F/2 -1; 0133-0137/2 -1;
013A-0148/2 -1; 014B-0177/2 -1; 017A-017E/2 -1; 017F -300; 0183-0185/2 -1; 0188 -1; 018C -1;
0192 -1; 0199 -1; 01A1-01A5/2 -1; 01A8 -1; 01AD -1; 01B0 -1; 01B4-01B6/2 -1; 01B9 -1; 01BD -1;
01C5 -1; 01C6 -2; 01C8 -1; 01C9 -2; 01CB -1; 01CC -2; 01CE-01DC/2 -1; 01DF-01EF/2 -1; 01F2 -1;
01F3 -2; 01F5 -1; 01FB-0217/2 -1; 0253 -210; 0254 -206; 0257 -205; 0258-0259 -202; 025B -203;
0260 -205; 0263 -207; 0268 -209; 0269 -211; 026F -211; 0272 -213; 0283 -218; 0288 -218;
028A-028B -217; 0292 -219; 03AC -38; 03AD-03AF -37; 03B1-03C1 -32; 03C3-03CB -32; 03CC -64;
03CD-03CE -63; 03D0 -62; 03D1 -57; 03D5 -47; 03D6 -54; 03E3-03EF/2 -1; 03F0 -86; 03F1 -80;
0430-044F -32; 0451-045C -80; 045E-045F -80; 0461-0481/2 -1; 0491-04BF/2 -1; 04C2-04C4/2 -1;
04C8 -1; 04CC -1; 04D1-04EB/2 -1; 04EF-04F5/2 -1; 04F9 -1; 0561-0586 -48; 1E01-1E95/2 -1;
1EA1-1EF9/2 -1; 1F00-1F07 +8; 1F10-1F15 +8; 1F20-1F27 +8; 1F30-1F37 +8; 1F40-1F45 +8;
1F51-1F57/2 +8; 1F60-1F67 +8; 1F70-1F71 +74; 1F72-1F75 +86; 1F76-1F77 +100; 1F78-1F79 +128;
1F7A-1F7B +112; 1F7C-1F7D +126; 1F80-1F87 +8; 1F90-1F97 +8; 1FA0-1FA7 +8; 1FB0-1FB1 +8; 1FB3 +9;
1FC3 +9; 1FD0-1FD1 +8; 1FE0-1FE1 +8; 1FE5 +7; 1FF3 +9; 2170-217F -16; 24D0-24E9 -26;
FF41-FF5A -32
"""

CASE_LOWER = """
0041-005A +32; 00C0-00D6 +32; 00D8-00DE +32; 0100-012E/2 +1; 0132-0136/2 +1; 0139-0147/2 +1;
014A-0176/2 +1; 0178 -121; 0179-017D/2 +1; 0181 +210; 0182-0184/2 +1; 0186 +206; 0187 +1;
018A +205; 018B +1; 018E-018F +202; 0190 +203; 0191 +1; 0193 +205; 0194 +207; 0196 +211;
0197 +209; 0198 +1; 019C +211; 019D +213; 01A0-01A4/2 +1; 01A7 +1; 01A9 +218; 01AC +1; 01AE +218;
01AF +1; 01B1-01B2 +217; 01B3-01B5/2 +1; 01B7 +219; 01B8 +1; 01BC +1; 01C4 +2; 01C5 +1; 01C7 +2;
01C8 +1; 01CA +2; 01CB-01DB/2 +1; 01DE-01EE/2 +1; 01F1 +2; 01F2-01F4/2 +1; 01FA-0216/2 +1;
0386 +38; 0388-038A +37; 038C +64; 038E-038F +63; 0391-03A1 +32; 03A3-03AB +32; 03DA-03EE/2 +1;
0401-040C +80; 040E-040F +80; 0410-042F +32; 0460-0480/2 +1; 0490-04BE/2 +1; 04C1-04C3/2 +1;
04C7 +1; 04CB +1; 04D0-04EA/2 +1; 04EE-04F4/2 +1; 04F8 +1; 0531-0556 +48; 10A0-10C5 +48;
1E00-1E94/2 +1; 1EA0-1EF8/2 +1; 1F08-1F0F -8; 1F18-1F1D -8; 1F28-1F2F -8; 1F38-1F3F -8;
1F48-1F4D -8; 1F59-1F5F/2 -8; 1F68-1F6F -8; 1F88-1F8F -8; 1F98-1F9F -8; 1FA8-1FAF -8;
1FB8-1FB9 -8; 1FBA-1FBB -74; 1FBC -9; 1FC8-1FCB -86; 1FCC -9; 1FD8-1FD9 -8; 1FDA-1FDB -100;
1FE8-1FE9 -8; 1FEA-1FEB -112; 1FEC -7; 1FF8-1FF9 -128; 1FFA-1FFB -126; 1FFC -9; 2160-216F +16;
24B6-24CF +26; FF21-FF3A +32
"""

CASE_BLOCKS = [0x0000, 0x0080, 0x0100, 0x0180, 0x0200, 0x0280, 0x0380, 0x0400, 0x0480, 0x0500,
               0x0580, 0x1080, 0x1E00, 0x1E80, 0x1F00, 0x1F80, 0x2100, 0x2480, 0xFF00]

UPPER_SPECIAL_FROM = [0x017F, 0x0253, 0x0254, 0x0257, 0x0258, 0x0259, 0x025B, 0x0260, 0x0263,
                      0x0268, 0x0269, 0x026F, 0x0272, 0x0283, 0x0288, 0x028A, 0x028B, 0x0292,
                      0x1F78, 0x1F79]
LOWER_SPECIAL_FROM = [0x0181, 0x0186, 0x018A, 0x018E, 0x018F, 0x0190, 0x0193, 0x0194, 0x0196,
                      0x0197, 0x019C, 0x019D, 0x01A9, 0x01AE, 0x01B1, 0x01B2, 0x01B7, 0x1FF8,
                      0x1FF9]

SPECIAL = -128


def parse_case_list(text):
    mapping = {}
    for item in text.replace("\n", " ").split(";"):
        item = item.strip()
        if not item:
            continue
        rng, delta = item.split()
        step = 1
        if rng.endswith("/2"):
            rng, step = rng[:-2], 2
        if "-" in rng:
            a, b = [int(x, 16) for x in rng.split("-")]
        else:
            a = b = int(rng, 16)
        expect(a <= b and (b - a) % step == 0, "bad range " + item)
        for cp in range(a, b + 1, step):
            expect(cp not in mapping, "%04X mapped twice" % cp)
            mapping[cp] = int(delta)
    return mapping


def case_tables():
    upper = parse_case_list(CASE_UPPER)
    lower = parse_case_list(CASE_LOWER)
    blocks = sorted({cp >> 7 for cp in upper} | {cp >> 7 for cp in lower})
    expect([b << 7 for b in blocks] == CASE_BLOCKS,
           "case blocks are %s" % ", ".join("%04X" % (b << 7) for b in blocks))
    index = [-1] * 512
    for row, block in enumerate(blocks):
        index[block] = row * 128

    def build(mapping, special_from):
        deltas = [0] * (len(blocks) * 128)
        special = []
        for cp, delta in sorted(mapping.items()):
            slot = index[cp >> 7] + (cp & 127)
            if -127 <= delta <= 127:
                deltas[slot] = delta
            else:
                deltas[slot] = SPECIAL
                special.append((cp, (cp + delta) & 0xFFFF))
        expect([f for f, _ in special] == special_from,
               "special list holds %s" % ", ".join("%04X" % f for f, _ in special))
        special.append((0, 0))
        return deltas, special

    up_deltas, up_special = build(upper, UPPER_SPECIAL_FROM)
    lo_deltas, lo_special = build(lower, LOWER_SPECIAL_FROM)
    expect(len(up_special) == 21 and len(lo_special) == 20, "special list sizes")
    return index, up_deltas, lo_deltas, up_special, lo_special


# ------------------------------------------------------------- folding

def fold_tables(upper, lower, title):
    parent = list(range(0x10000))

    def find(x):
        while parent[x] != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    for mapping in (upper, lower, title):
        for a, b in mapping.items():
            if a < 0x10000 and b < 0x10000:
                ra, rb = find(a), find(b)
                if ra != rb:
                    parent[ra] = rb
    smallest, largest = {}, {}
    for cp in range(0x10000):
        root = find(cp)
        smallest[root] = min(smallest.get(root, cp), cp)
        largest[root] = max(largest.get(root, cp), cp)
    fold_min = [smallest[find(cp)] for cp in range(0x10000)]
    fold_max = [largest[find(cp)] for cp in range(0x10000)]
    # Sharp s keeps its own form as the largest member; its capital still
    # folds down to it.
    expect(fold_max[0x00DF] == 0x1E9E, "U+00DF is no longer with U+1E9E")
    fold_max[0x00DF] = 0x00DF

    def build(target, blocks_expected, name):
        blocks = sorted({cp >> 7 for cp in range(0x10000) if target[cp] != cp})
        expect(len(blocks) == blocks_expected,
               "%s has %d blocks with rows, %d expected" % (name, len(blocks), blocks_expected))
        index = [-1] * 512
        rows = []
        for row, block in enumerate(blocks):
            index[block] = row * 128
            for cp in range(block << 7, (block + 1) << 7):
                rows.append(target[cp] - cp)
        return index + rows

    checks = [(0x49, 0x49, 0x131), (0x69, 0x49, 0x131), (0x130, 0x49, 0x131), (0x131, 0x49, 0x131),
              (0x4B, 0x4B, 0x212A), (0x6B, 0x4B, 0x212A), (0x212A, 0x4B, 0x212A),
              (0xB5, 0xB5, 0x3BC), (0x39C, 0xB5, 0x3BC), (0x3BC, 0xB5, 0x3BC),
              (0x3C2, 0x3A3, 0x3C3), (0x1E9E, 0xDF, 0x1E9E), (0xDF, 0xDF, 0xDF)]
    for cp, lo, hi in checks:
        expect(fold_min[cp] == lo and fold_max[cp] == hi,
               "%04X folds to %04X/%04X" % (cp, fold_min[cp], fold_max[cp]))
    return build(fold_min, 31, "gvFoldMinTable"), build(fold_max, 29, "gvFoldMaxTable")


# -------------------------------------------------------------- output

def wrap(items, per_line, indent="    "):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append(indent + ", ".join(items[i:i + per_line]) + ",")
    return "\n".join(lines)


def render(ascii_table, ranges, case, folds):
    index, up_deltas, lo_deltas, up_special, lo_special = case
    fold_min, fold_max = folds
    out = []
    out.append("/*\n"
               " * unicode_tables.cc - constant tables of the character classes, case mapping\n"
               " * and case folding (Unicode Character Database 9.0.0).\n"
               " *\n"
               " * Generated by tools/gen_unicode.py; do not edit. Regenerate with that script\n"
               " * and commit the result: the build never runs it.\n"
               " */\n"
               "#include \"gvunicode.h\"\n\n"
               "extern \"C\" {\n")

    out.append("const GVCharClassRow gvCharClassTable[128] = {")
    for row in ascii_table:
        out.append("    {0x%02X, 0x%X, %d, %d, 0x%X, 0x%X, {%d, %d}}," % row)
    out.append("};\n")

    names = [n for n, _, _, _ in RANGE_COUNTS]
    for name in names:
        rows = ranges[name]
        out.append("static const GVUniRange k%sRows[%d] = {" % (name, len(rows)))
        out.append(wrap(["{0x%04X, 0x%04X}" % r for r in rows], 4))
        out.append("};")
        out.append("const GVRangeTable gv%sRanges = {k%sRows, %d};\n" % (name, name, len(rows)))

    out.append("const int16_t gvCasePageIndex[512] = {")
    out.append(wrap(["%d" % v for v in index], 16))
    out.append("};\n")
    for name, deltas in (("gvToUpperDelta", up_deltas), ("gvToLowerDelta", lo_deltas)):
        out.append("const int8_t %s[%d] = {" % (name, len(deltas)))
        out.append(wrap(["%d" % v for v in deltas], 16))
        out.append("};\n")
    for name, pairs in (("gvToUpperSpecial", up_special), ("gvToLowerSpecial", lo_special)):
        out.append("const GVCasePair %s[%d] = {" % (name, len(pairs)))
        out.append(wrap(["{0x%04X, 0x%04X}" % p for p in pairs], 4))
        out.append("};\n")
    for name, table in (("gvFoldMinTable", fold_min), ("gvFoldMaxTable", fold_max)):
        out.append("const int32_t %s[%d] = {" % (name, len(table)))
        out.append(wrap(["%d" % v for v in table[:512]], 16))
        out.append(wrap(["%d" % v for v in table[512:]], 16))
        out.append("};\n")

    out.append("} // extern \"C\"")
    return "\n".join(out) + "\n"


def generate(ucd):
    cat, bidi, upper, lower, title = read_unicode_data(ucd)
    ascii_table = ascii_rows(cat, bidi)
    ranges = class_ranges(cat, read_white_space(ucd))
    case = case_tables()
    folds = fold_tables(upper, lower, title)
    return render(ascii_table, ranges, case, folds)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--ucd", default=DEFAULT_UCD, help="Unicode Character Database directory")
    ap.add_argument("--out", default=DEFAULT_OUT, help="file to write or compare with")
    ap.add_argument("--check", action="store_true", help="compare with the file, write nothing")
    args = ap.parse_args()

    if not os.path.isfile(os.path.join(args.ucd, "UnicodeData.txt")):
        print("gen_unicode: no UnicodeData.txt in %s" % args.ucd, file=sys.stderr)
        return 2
    try:
        text = generate(args.ucd)
    except GenError as e:
        print("gen_unicode: %s" % e, file=sys.stderr)
        return 1

    if args.check:
        try:
            with open(args.out, encoding="utf-8") as f:
                current = f.read()
        except OSError as e:
            print("gen_unicode: %s" % e, file=sys.stderr)
            return 1
        if current != text:
            print("gen_unicode: %s differs from the generated tables" % args.out, file=sys.stderr)
            return 1
        return 0

    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
