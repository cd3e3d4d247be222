#!/usr/bin/env python3
"""Generate src/text/unicode_tables.cpp from the Unicode Character Database.

Besides the classes and case mappings of the readers, the tables hold what a width estimate of
text needs: the ASCII character that a canonical decomposition starts with, the characters
that take no room (a nonzero canonical combining class, or General_Category Mn, Me or Cf) and
the wide ones (East_Asian_Width W or F).

Usage: tools/gen_unicode_tables.py [UCD_DIR] > src/text/unicode_tables.cpp
UCD_DIR defaults to /usr/share/unicode (Debian's unicode-data package).
"""
import os
import re
import sys

UCD = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"


def read(name):
    with open(os.path.join(UCD, name), encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def version():
    with open(os.path.join(UCD, "DerivedCoreProperties.txt"), encoding="utf-8") as f:
        m = re.search(r"DerivedCoreProperties-(\d+\.\d+\.\d+)\.txt", f.readline())
    return m.group(1)


def unicode_data():
    """Yields (code point, fields) for every assigned code point, expanding ranges."""
    first = None
    for fields in read("UnicodeData.txt"):
        cp = int(fields[0], 16)
        name = fields[1]
        if name.endswith(", First>"):
            first = cp
            continue
        if name.endswith(", Last>"):
            for c in range(first, cp + 1):
                yield c, fields
            continue
        yield cp, fields


def prop_ranges(name, prop):
    cps = set()
    for fields in read(name):
        if fields[1] != prop:
            continue
        lo, _, hi = fields[0].partition("..")
        cps.update(range(int(lo, 16), int(hi or lo, 16) + 1))
    return cps


def east_asian_wide():
    """Code points whose East_Asian_Width is W or F, with the defaults that the file's header
    gives to unassigned code points of the ideograph blocks and of planes 2 and 3."""
    listed = set()
    wide = set()
    for fields in read("EastAsianWidth.txt"):
        lo, _, hi = fields[0].partition("..")
        cps = range(int(lo, 16), int(hi or lo, 16) + 1)
        listed.update(cps)
        if fields[1] in ("W", "F"):
            wide.update(cps)
    for lo, hi in ((0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF), (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)):
        wide.update(c for c in range(lo, hi + 1) if c not in listed)
    return wide


def ascii_bases(decompositions):
    """Code points whose full canonical decomposition starts with an ASCII character, and that
    character. An ASCII character is a starter, so canonical reordering never moves it."""
    def first(cp):
        while cp in decompositions:
            cp = decompositions[cp][0]
        return cp

    return {cp: first(cp) for cp in decompositions if first(cp) < 0x80}


def to_ranges(cps):
    out = []
    for c in sorted(cps):
        if out and out[-1][1] + 1 == c:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def emit_array(type_name, name, items):
    """A C++ array of the items (initialiser texts), six to a line."""
    lines = [f"const {type_name} {name}[] = {{"]
    for at in range(0, len(items), 6):
        lines.append("    " + ", ".join(items[at : at + 6]) + ",")
    lines.append("};")
    return "\n".join(lines)


def emit_ranges(name, cps):
    return emit_array("Range", name, [f"{{0x{lo:X}, 0x{hi:X}}}" for lo, hi in to_ranges(cps)])


def main():
    ver = version()
    if not ver.startswith("15.0."):
        sys.exit(f"expected Unicode 15.0 data, found {ver}")
    nd, word_gc, lower, upper = set(), set(), {}, {}
    zero_width, decompositions = set(), {}
    for cp, f in unicode_data():
        gc = f[2]
        if gc in ("Mn", "Me", "Cf") or f[3] != "0":
            zero_width.add(cp)
        if f[5] and not f[5].startswith("<"):
            decompositions[cp] = [int(x, 16) for x in f[5].split()]
        if gc == "Nd":
            nd.add(cp)
        if gc in ("Mn", "Mc", "Me", "Nd", "Pc"):
            word_gc.add(cp)
        if f[12]:
            upper[cp] = [int(f[12], 16)]
        if f[13]:
            lower[cp] = [int(f[13], 16)]
    # Unconditional full mappings of SpecialCasing override the simple ones.
    for fields in read("SpecialCasing.txt"):
        if len(fields) > 4 and fields[4]:
            continue  # conditional mapping
        cp = int(fields[0], 16)
        low = [int(x, 16) for x in fields[1].split()]
        up = [int(x, 16) for x in fields[3].split()]
        if low != [cp]:
            lower[cp] = low
        else:
            lower.pop(cp, None)
        if up != [cp]:
            upper[cp] = up
        else:
            upper.pop(cp, None)

    white = prop_ranges("PropList.txt", "White_Space")
    join = prop_ranges("PropList.txt", "Join_Control")
    alpha = prop_ranges("DerivedCoreProperties.txt", "Alphabetic")
    word = alpha | word_gc | join

    def emit_case(name, table):
        lines = [f"const CaseEntry {name}[] = {{"]
        for cp in sorted(table):
            m = table[cp] + [0] * (3 - len(table[cp]))
            lines.append(f"    {{0x{cp:X}, {{0x{m[0]:X}, 0x{m[1]:X}, 0x{m[2]:X}}}}},")
        lines.append("};")
        return "\n".join(lines)

    def emit_bases(name, table):
        return emit_array("AsciiBase", name, [
            f"{{0x{cp:X}, '{chr(table[cp])}'}}" if chr(table[cp]) not in "'\\" else f"{{0x{cp:X}, 0x{table[cp]:X}}}"
            for cp in sorted(table)])

    print(f"""// Generated by tools/gen_unicode_tables.py from the Unicode Character Database {ver}.
// Do not edit by hand.
#include "text/unicode_tables.h"

namespace tavlora::unicode::tables {{

const char* const kUcdVersion = "{ver}";

{emit_ranges("kWhiteSpace", white)}
const size_t kWhiteSpaceSize = sizeof(kWhiteSpace) / sizeof(kWhiteSpace[0]);

{emit_ranges("kDecimalDigit", nd)}
const size_t kDecimalDigitSize = sizeof(kDecimalDigit) / sizeof(kDecimalDigit[0]);

{emit_ranges("kWord", word)}
const size_t kWordSize = sizeof(kWord) / sizeof(kWord[0]);

{emit_case("kLower", lower)}
const size_t kLowerSize = sizeof(kLower) / sizeof(kLower[0]);

{emit_case("kUpper", upper)}
const size_t kUpperSize = sizeof(kUpper) / sizeof(kUpper[0]);

{emit_bases("kAsciiBase", ascii_bases(decompositions))}
const size_t kAsciiBaseSize = sizeof(kAsciiBase) / sizeof(kAsciiBase[0]);

{emit_ranges("kZeroWidth", zero_width)}
const size_t kZeroWidthSize = sizeof(kZeroWidth) / sizeof(kZeroWidth[0]);

{emit_ranges("kWide", east_asian_wide())}
const size_t kWideSize = sizeof(kWide) / sizeof(kWide[0]);

}}  // namespace tavlora::unicode::tables""")


main()
