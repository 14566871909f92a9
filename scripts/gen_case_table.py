#!/usr/bin/python3
"""Generates modules/Utf8/Utf8_Case_Table.inc, the fixed one-to-one case table of Vesk.

The table pairs uppercase (Lu) and lowercase (Ll) letters of Unicode 14.0 by their character names,
not by Unicode's case mappings, so that lower-cased path keys never change between releases.
Three naming steps run in order; a candidate is skipped when either letter is already paired:
  1. uppercase name with every word CAPITAL removed -> lowercase letter of that name;
  2. lowercase name with every word SMALL replaced by CAPITAL -> uppercase letter of that name;
  3. lowercase name with the words SMALL LETTER replaced by LETTER -> uppercase letter of that name.
The script checks the known counts and shape of the result and fails (exit 1) on any difference,
so a different Unicode database can never silently change the table.

Run with Debian 12's interpreter (its unicodedata is 14.0.0):
    /usr/bin/python3 scripts/gen_case_table.py [output path]
"""

import os
import sys
import unicodedata

UNICODE_VERSION = "14.0.0"
EXPECTED_STEP_PAIRS = (50, 1604, 92)
EXPECTED_STEP2_CANDIDATES = 1644
EXPECTED_PAIRS = 1746
EXPECTED_BMP_PAIRS = 1045
EXPECTED_ABOVE_BMP_PAIRS = 701

# Pairs whose letters have different UTF-8 lengths: three-byte uppercase with two-byte lowercase...
EXPECTED_UPPER_LONGER = (
    [0x1E9E, 0x2C62, 0x2C64] + list(range(0x2C6D, 0x2C71)) + [0x2C7E, 0x2C7F, 0xA78D]
    + list(range(0xA7AA, 0xA7AE)) + list(range(0xA7B0, 0xA7B3)) + [0xA7C5])
# ...and two-byte uppercase with three-byte lowercase.
EXPECTED_LOWER_LONGER = {0x023A: 0x2C65, 0x023E: 0x2C66}

# Pairs that must be present, {upper: lower}, spread over the three steps.
EXPECTED_SAMPLES = {
    0x0041: 0x0061, 0x005A: 0x007A, 0x00C4: 0x00E4, 0x0178: 0x00FF, 0x1E9E: 0x00DF,
    0x03A3: 0x03C3, 0x10A0: 0x10D0, 0x03F4: 0x03D1, 0x01F7: 0x01BF, 0x1D400: 0x1D41A,
    0x1D6B9: 0x1D6DD, 0x13A0: 0xAB70, 0x13F0: 0x13F8, 0x01C4: 0x01C6, 0x018E: 0x0258,
    0x1E921: 0x1E943, 0x2112: 0x2113, 0x2130: 0x212F, 0x213E: 0x213D, 0x213F: 0x213C,
    0x2145: 0x2146,
}
# Letters that must stay without a partner.
EXPECTED_UNPAIRED = [
    0x0130, 0x0131, 0x017F, 0x03C2, 0x212A, 0x2126, 0x212B, 0x1C90, 0x2D00, 0x01C5, 0x01DD,
    0xA7AE, 0x2C54, 0x2C55, 0x2C57, 0x2C24, 0x2C25, 0x2C27,
]


def fail(message):
    sys.stderr.write("gen_case_table: " + message + "\n")
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def utf8_length(code):
    return len(chr(code).encode("utf-8"))


def replace_words(words, old, new):
    """Replaces every occurrence of the word sequence `old` in `words` by the sequence `new`."""
    result = []
    i = 0
    while i < len(words):
        if words[i:i + len(old)] == old:
            result.extend(new)
            i += len(old)
        else:
            result.append(words[i])
            i += 1
    return result


def build_pairs():
    upper_by_name = {}
    lower_by_name = {}
    for code in range(0x110000):
        category = unicodedata.category(chr(code))
        if category not in ("Lu", "Ll"):
            continue
        name = unicodedata.name(chr(code), "")
        check(name != "", "letter U+%04X has no name" % code)
        table = upper_by_name if category == "Lu" else lower_by_name
        check(name not in table, "two letters named %s" % name)
        table[name] = code

    paired = set()
    pairs = {}  # upper -> lower
    step_pairs = [0, 0, 0]

    def add(step, upper, lower):
        if upper in paired or lower in paired:
            return
        paired.add(upper)
        paired.add(lower)
        pairs[upper] = lower
        step_pairs[step] += 1

    # Step 1: driven by the uppercase letters, in ascending order.
    for upper in sorted(upper_by_name.values()):
        words = [w for w in unicodedata.name(chr(upper)).split(" ") if w != "CAPITAL"]
        lower = lower_by_name.get(" ".join(words))
        if lower is not None:
            add(0, upper, lower)

    # Step 2: driven by the lowercase letters, in ascending order.
    step2_candidates = 0
    for lower in sorted(lower_by_name.values()):
        words = replace_words(unicodedata.name(chr(lower)).split(" "), ["SMALL"], ["CAPITAL"])
        upper = upper_by_name.get(" ".join(words))
        if upper is not None:
            step2_candidates += 1
            add(1, upper, lower)

    # Step 3.
    for lower in sorted(lower_by_name.values()):
        words = replace_words(unicodedata.name(chr(lower)).split(" "), ["SMALL", "LETTER"], ["LETTER"])
        upper = upper_by_name.get(" ".join(words))
        if upper is not None:
            add(2, upper, lower)

    return pairs, step_pairs, step2_candidates


def verify(pairs, step_pairs, step2_candidates):
    check(tuple(step_pairs) == EXPECTED_STEP_PAIRS,
          "pairs per step %s, expected %s" % (step_pairs, EXPECTED_STEP_PAIRS))
    check(step2_candidates == EXPECTED_STEP2_CANDIDATES,
          "%d candidates in step 2, expected %d" % (step2_candidates, EXPECTED_STEP2_CANDIDATES))
    check(len(pairs) == EXPECTED_PAIRS, "%d pairs, expected %d" % (len(pairs), EXPECTED_PAIRS))

    uppers = set(pairs.keys())
    lowers = set(pairs.values())
    check(len(lowers) == EXPECTED_PAIRS, "a lowercase letter belongs to two pairs")
    check(not (uppers & lowers), "a code point is both an uppercase and a lowercase member")

    bmp = sum(1 for u, l in pairs.items() if u <= 0xFFFF and l <= 0xFFFF)
    above = sum(1 for u, l in pairs.items() if u > 0xFFFF and l > 0xFFFF)
    check(bmp == EXPECTED_BMP_PAIRS, "%d pairs in the BMP, expected %d" % (bmp, EXPECTED_BMP_PAIRS))
    check(above == EXPECTED_ABOVE_BMP_PAIRS,
          "%d pairs above the BMP, expected %d" % (above, EXPECTED_ABOVE_BMP_PAIRS))
    check(bmp + above == len(pairs), "a pair joins the BMP and the planes above it")

    ordered = sorted(pairs.items())
    check(ordered[0] == (0x0041, 0x0061), "first pair is U+%04X/U+%04X" % ordered[0])
    check(ordered[-1] == (0x1E921, 0x1E943), "last pair is U+%04X/U+%04X" % ordered[-1])

    ascii_pairs = {u: l for u, l in pairs.items() if u < 0x80 or l < 0x80}
    check(ascii_pairs == {u: u + 0x20 for u in range(0x41, 0x5B)},
          "ASCII members are not exactly A-Z with a-z")

    upper_longer = sorted(u for u, l in pairs.items() if utf8_length(u) > utf8_length(l))
    lower_longer = {u: l for u, l in pairs.items() if utf8_length(u) < utf8_length(l)}
    check(upper_longer == EXPECTED_UPPER_LONGER,
          "pairs with a longer uppercase letter: %s" % [hex(u) for u in upper_longer])
    check(all(utf8_length(u) == 3 and utf8_length(pairs[u]) == 2 for u in upper_longer),
          "a pair with a longer uppercase letter is not three bytes with two")
    check(lower_longer == EXPECTED_LOWER_LONGER,
          "pairs with a longer lowercase letter: %s" % {hex(u): hex(l) for u, l in lower_longer.items()})

    for upper, lower in EXPECTED_SAMPLES.items():
        check(pairs.get(upper) == lower, "U+%04X does not pair with U+%04X" % (upper, lower))
    for code in EXPECTED_UNPAIRED:
        check(code not in uppers and code not in lowers, "U+%04X has a partner" % code)
    return ordered


def write_table(ordered, path):
    lines = [
        "// Generated by scripts/gen_case_table.py from the Unicode 14.0 character names; do not edit.",
        "// The %d {uppercase, lowercase} letter pairs of the case table, ascending by uppercase letter." % len(ordered),
        "static constexpr Unicode_Case_Pair UNICODE_CASE_PAIRS[%d] = {" % len(ordered),
    ]
    for upper, lower in ordered:
        lines.append("    {0x%04X, 0x%04X}," % (upper, lower))
    lines.append("};")
    text = "\n".join(lines) + "\n"
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    os.replace(temporary, path)


def main():
    check(unicodedata.unidata_version == UNICODE_VERSION,
          "unicodedata is %s, expected %s (run /usr/bin/python3 on Debian 12)"
          % (unicodedata.unidata_version, UNICODE_VERSION))
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "modules", "Utf8", "Utf8_Case_Table.inc")
    pairs, step_pairs, step2_candidates = build_pairs()
    ordered = verify(pairs, step_pairs, step2_candidates)
    write_table(ordered, path)
    print("gen_case_table: wrote %d pairs (%d + %d + %d) to %s" % (len(ordered), *step_pairs, path))


if __name__ == "__main__":
    main()
