#!/usr/bin/env python3
"""Generate xuscript/classes/text/character_sets.inc: the code point sets the
Character class answers, as sorted range tables of the Basic Multilingual
Plane.

The sets are those of Unicode 6.1. The only database at hand is 9.0.0, so
every derived set is cut to the code points DerivedAge gives an age of 6.1
or older, then corrected for the few properties that changed between 6.1
and 9.0 (listed below with the reason). The sets that are fixed lists (CJK,
grammar marks, commas and the like) are written here as they are; those
that have a database source are checked against it. Any difference stops
the generator with a message and exit status 1.

Usage:
  gen_character.py [--ucd DIR] [--out FILE]   write the tables
  gen_character.py [--ucd DIR] --check        compare with the committed file
The UCD directory defaults to tools/ucd-9.0.0, the copy kept in the repository.
Exit status: 0 done / identical, 1 failure or difference, 2 UCD not found.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
DEFAULT_OUT = os.path.join(HERE, "character_sets.inc")
DEFAULT_UCD = os.path.join(ROOT, "tools", "ucd-9.0.0")

BMP_LAST = 0xFFFF
AGE = (6, 1)


class GenError(Exception):
    pass


def expect(cond, what):
    if not cond:
        raise GenError(what)


def parse_ranges(text):
    """'0009..000D, 0020' -> set of code points."""
    out = set()
    for item in text.replace("\n", " ").split(","):
        item = item.strip()
        if not item:
            continue
        if ".." in item:
            a, b = item.split("..")
            out.update(range(int(a, 16), int(b, 16) + 1))
        else:
            out.add(int(item, 16))
    return out


def read_property_file(path):
    """{value: set of BMP code points} of a 'cp[..cp] ; value' file."""
    props = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, value = [x.strip() for x in line.split(";")[:2]]
            if ".." in cps:
                a, b = cps.split("..")
                first, last = int(a, 16), int(b, 16)
            else:
                first = last = int(cps, 16)
            if first > BMP_LAST:
                continue
            props.setdefault(value, set()).update(range(first, min(last, BMP_LAST) + 1))
    return props


def read_ages(ucd):
    """Code points assigned in 6.1 or earlier."""
    ages = read_property_file(os.path.join(ucd, "DerivedAge.txt"))
    old = set()
    for version, cps in ages.items():
        major, minor = (int(x) for x in version.split("."))
        if (major, minor) <= AGE:
            old |= cps
    return old


def read_names(ucd):
    names = {}
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        for line in f:
            fields = line.split(";")
            cp = int(fields[0], 16)
            if cp <= BMP_LAST:
                names[cp] = fields[1]
    return names


# Fixed lists: sets with no single database property behind them.
HIRAGANA = "3041..3096, 309D..309F"
HANGUL_L = "1100..115F, A960..A97C"
HANGUL_V = "1160..11A7, D7B0..D7C6"
HANGUL_T = "11A8..11FF, D7CB..D7FB"
CJK = """02EA..02EB, 1100..11FF, 1720..1734, 2E80..2E99, 2E9B..2EF3, 2F00..2FD5, 3005,
3007, 3021..3029, 302E..302F, 3038..303B, 3041..3096, 309D..309F, 30A1..30FA, 30FD..30FF,
3105..312D, 3131..318E, 31A0..31BA, 31F0..321E, 3260..327E, 32D0..32FE, 3300..3357,
3400..4DB5, 4E00..9FCC, A000..A48C, A490..A4C6, A960..A97C, AC00..D7A3, D7B0..D7C6,
D7CB..D7FB, F900..FA6D, FA70..FAD9, FF66..FF6F, FF71..FF9D, FFA0..FFBE, FFC2..FFC7,
FFCA..FFCF, FFD2..FFD7, FFDA..FFDC"""
COMMA = """002C, 055D, 060C, 07F8, 0F14, 1363, 1802, 1808, 2E32, 2E34, 3001, A4FE, A60D,
A6F5, FE10..FE11, FE50..FE51, FF0C, FF64"""
APOSTROPHE = "0027, 055A, 2019, FF07"
IDEOGRAPHIC_STOP = "3002, FE12, FF61"
GRAMMAR_START = """0022, 0027..0028, 0060, 00A1, 00AB, 00BF, 0F3A, 0F3C, 169B, 2018,
201A..201C, 201E..201F, 2039, 2045, 207D, 208D, 2329, 2768, 276A, 276C, 276E, 2770, 2772,
2774, 27C5, 27E6, 27E8, 27EA, 27EC, 27EE, 2983, 2985, 2987, 2989, 298B, 298D, 298F, 2991,
2993, 2995, 2997, 29FC, 2E22, 2E24, 2E26, 2E28, 3008, 300A, 300C, 300E, 3010, 3014, 3016,
3018, 301A, 301D, FD3E, FE17, FE35, FE37, FE39, FE3B, FE3D, FE3F, FE41, FE43, FE47, FE59,
FE5B, FE5D, FF02, FF07..FF08, FF3B, FF5B, FF5F, FF62"""
GRAMMAR_END = """0021..0022, 0027, 0029, 002C, 002E, 003A..003B, 003F, 00BB, 037E, 0387,
055C, 055E, 05C3, 060C, 061B, 061F, 06D4, 0700..0702, 070C, 07F8..07F9, 0830..083E, 085E,
0964..0965, 0E5A..0E5B, 0F08, 0F0D..0F12, 0F3B, 0F3D, 104A..104B, 1361..1368, 166D..166E,
169C, 16EB..16ED, 1735..1736, 17D4..17D6, 17DA, 1802..1805, 1808..1809, 1944..1945,
1AA8..1AAB, 1B5A..1B5B, 1B5D..1B5F, 1C3B..1C3C, 1C7E..1C7F, 2019..201A, 201D..201E, 203A,
203C..203D, 2046..2049, 207E, 208E, 232A, 2769, 276B, 276D, 276F, 2771, 2773, 2775, 27C6,
27E7, 27E9, 27EB, 27ED, 27EF, 2984, 2986, 2988, 298A, 298C, 298E, 2990, 2992, 2994, 2996,
2998, 29FD, 2E23, 2E25, 2E27, 2E29, 3001..3002, 3009, 300B, 300D, 300F, 3011, 3015, 3017,
3019, 301B, 301E..301F, A4FE..A4FF, A60D..A60F, A6F3..A6F7, A876..A877, A8CE..A8CF, A92F,
A9C7..A9C9, AA5D..AA5F, AADF, AAF0..AAF1, ABEB, FD3F, FE18, FE36, FE38, FE3A, FE3C, FE3E,
FE40, FE42, FE44, FE48, FE50..FE52, FE54..FE57, FE5A, FE5C, FE5E, FF01..FF02, FF07, FF09,
FF0C, FF0E, FF1A..FF1B, FF1F, FF3D, FF5D, FF60, FF63..FF64"""

# The 6.1 lists the derived sets must come out as.
WHITESPACE_61 = """0009..000D, 0020, 0085, 00A0, 1680, 180E, 2000..200A, 2028, 2029, 202F,
205F, 3000"""
FORMAT_61 = """00AD, 0600..0604, 06DD, 070F, 200E..200F, 202A..202E, 2060..2064, 206A..206F,
FEFF, FFF9..FFFB"""
KATAKANA_61 = """3031..3035, 309B..309C, 30A0..30FA, 30FC..30FF, 31F0..31FF, 32D0..32FE,
3300..3357, FF66..FF9D"""
IDEOGRAPHIC_61 = """3006..3007, 3021..3029, 3038..303A, 3400..4DB5, 4E00..9FCC, F900..FA6D,
FA70..FAD9"""

# Changes between 6.1 and 9.0 for code points that already existed in 6.1.
# U+180E MONGOLIAN VOWEL SEPARATOR was a space (Zs, White_Space) until 6.3,
# then became a format character.
MONGOLIAN_VOWEL_SEPARATOR = 0x180E
# U+202F joined ExtendNumLet in 8.0.
NARROW_NO_BREAK_SPACE = 0x202F
# Word_Break Extend of 6.1 took in spacing marks that later became letters
# (New Tai Lue vowels, Vedic signs), and the joiners; 9.0 gives U+200D a
# value of its own.
EXTEND_61_EXTRA = "19B0..19C0, 19C8..19C9, 1CF2..1CF3, 200C, 200D, FF9E, FF9F, 005F"
# The Katakana middle dot counts as white space for word breaking.
KATAKANA_MIDDLE_DOT = 0x30FB


def build(ucd):
    old = read_ages(ucd)
    expect(0x9FCC in old and 0x9FCD not in old, "DerivedAge: 6.1 ends CJK at 9FCC")
    gc = read_property_file(os.path.join(ucd, "extracted", "DerivedGeneralCategory.txt"))
    props = read_property_file(os.path.join(ucd, "PropList.txt"))
    wb = read_property_file(os.path.join(ucd, "auxiliary", "WordBreakProperty.txt"))
    scripts = read_property_file(os.path.join(ucd, "Scripts.txt"))
    names = read_names(ucd)

    def cats(*values):
        out = set()
        for v in values:
            out |= gc.get(v, set())
        return out & old

    sets = {}

    ws = (props["White_Space"] & old) | {MONGOLIAN_VOWEL_SEPARATOR}
    expect(ws == parse_ranges(WHITESPACE_61), "White_Space differs from the 6.1 list")
    sets["Whitespace"] = ws | {KATAKANA_MIDDLE_DOT}

    sets["Alphabetic"] = cats("Lu", "Ll", "Lt", "Lm", "Lo")
    sets["Numeric"] = cats("Nd", "Nl", "No")
    sets["Punctuation"] = cats("Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po")

    extend = (wb["Extend"] | wb["ZWJ"] | wb["ExtendNumLet"]) & old
    extend.discard(NARROW_NO_BREAK_SPACE)
    sets["Extend"] = extend | parse_ranges(EXTEND_61_EXTRA)

    fmt = (wb["Format"] & old) - {MONGOLIAN_VOWEL_SEPARATOR}
    expect(fmt == parse_ranges(FORMAT_61), "Word_Break Format differs from the 6.1 list")
    sets["Format"] = fmt

    kata = wb["Katakana"] & old
    expect(kata == parse_ranges(KATAKANA_61), "Word_Break Katakana differs from the 6.1 list")
    sets["Katakana"] = kata

    hira = parse_ranges(HIRAGANA)
    expect(hira == scripts["Hiragana"] & old,
           "Hiragana differs from the script's letters")
    sets["Hiragana"] = hira

    ideo = props["Ideographic"] & old
    expect(ideo == parse_ranges(IDEOGRAPHIC_61), "Ideographic differs from the 6.1 list")
    sets["Ideographic"] = ideo

    def jamo(kind):
        return {cp for cp in old if names.get(cp, "").startswith("HANGUL " + kind)}

    for key, text, kind in (("HangulL", HANGUL_L, "CHOSEONG"), ("HangulV", HANGUL_V, "JUNGSEONG"),
                            ("HangulT", HANGUL_T, "JONGSEONG")):
        s = parse_ranges(text)
        expect(s == jamo(kind), "Hangul %s jamo differ from the database" % kind)
        sets[key] = s

    sets["CJK"] = parse_ranges(CJK)
    sets["Comma"] = parse_ranges(COMMA)
    sets["Apostrophe"] = parse_ranges(APOSTROPHE)
    sets["IdeographicStop"] = parse_ranges(IDEOGRAPHIC_STOP)
    sets["GrammarSyntaxStart"] = parse_ranges(GRAMMAR_START)
    sets["GrammarSyntaxEnd"] = parse_ranges(GRAMMAR_END)

    check(sets)
    return sets


def check(sets):
    """The examples the class must answer."""
    a = sets["Alphabetic"]
    for cp in (0x4E01, 0xAC01, 0x0410, 0x03F7):
        expect(cp in a, "U+%04X must be alphabetic" % cp)
    for first, last in ((0x3400, 0x4DB5), (0x4E00, 0x9FCC), (0xAC00, 0xD7A3)):
        expect(all(cp in a for cp in range(first, last + 1)),
               "%04X..%04X must be alphabetic whole" % (first, last))
    expect(0x9FCD not in a and 0x4DB6 not in a, "no 6.1 letters after the CJK ranges")
    for cp in (0x0ED5, 0x2160):
        expect(cp in sets["Numeric"], "U+%04X must be numeric" % cp)
    expect(0x166D in sets["Punctuation"], "U+166D must be punctuation")
    expect(0x30FB in sets["Whitespace"] and 0x180E in sets["Whitespace"]
           and 0x200B not in sets["Whitespace"], "white space examples")
    expect(0x005F in sets["Extend"] and 0x200C not in sets["Format"], "extend/format examples")
    expect(0x202F not in sets["Extend"], "U+202F is no 6.1 ExtendNumLet")
    for s in sets.values():
        expect(all(0xD800 > cp or cp > 0xDFFF for cp in s), "a set holds a surrogate")


def ranges(cps):
    out = []
    for cp in sorted(cps):
        if out and out[-1][1] == cp - 1:
            out[-1][1] = cp
        else:
            out.append([cp, cp])
    return out


def render(sets):
    lines = [
        "/*",
        " * character_sets.inc - the code point sets of the Character class (Unicode",
        " * 6.1, Basic Multilingual Plane), as sorted inclusive ranges.",
        " *",
        " * Generated by gen_character.py from the Unicode Character Database; do not",
        " * edit. Included by character.cc only.",
        " */",
        "",
    ]
    for key in sorted(sets):
        rs = ranges(sets[key])
        lines.append("constexpr CharRange k%sRanges[] = {" % key)
        row = "   "
        for first, last in rs:
            item = " {0x%04X, 0x%04X}," % (first, last)
            if len(row) + len(item) > 96:
                lines.append(row)
                row = "   "
            row += item
        lines.append(row)
        lines.append("};")
        lines.append("")
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--ucd", default=DEFAULT_UCD)
    ap.add_argument("--out", default=DEFAULT_OUT)
    ap.add_argument("--check", action="store_true")
    args = ap.parse_args()
    if not os.path.isfile(os.path.join(args.ucd, "DerivedAge.txt")):
        print("UCD not found at %s" % args.ucd, file=sys.stderr)
        return 2
    try:
        text = render(build(args.ucd))
    except GenError as e:
        print("gen_character: %s" % e, file=sys.stderr)
        return 1
    if args.check:
        try:
            with open(args.out, encoding="utf-8") as f:
                same = f.read() == text
        except OSError:
            same = False
        if not same:
            print("gen_character: %s is out of date" % args.out, file=sys.stderr)
            return 1
        return 0
    with open(args.out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
