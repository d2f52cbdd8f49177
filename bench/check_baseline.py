#!/usr/bin/env python3
"""Checks the iostream baseline's modes on small inputs worked out by hand.

usage: bench/check_baseline.py BASELINE [--tool HMAPCONV]

With --tool, the converter runs on the same inputs too (given -s and -q)
and must write the same bytes; a case whose options it does not know yet is
reported and passed over.
"""
import argparse
import pathlib
import re
import subprocess
import sys
import tempfile

HEADER = "one two three four five six seven eight nine ten eleven twelve thirteen\n"


def points(*records):
    """A point list of (x, height, z) records."""
    lines = ["%d %s %s %s 0 1 0" % (i + 1, x, h, z) for i, (x, h, z) in enumerate(records)]
    return HEADER + "%d\n" % len(records) + "\n".join(lines) + "\n"


def hmap(rows, cols, scale, *grid):
    return "%d\n%d\n%s\n\n" % (rows, cols, scale) + "".join(row + " \n" for row in grid)


# The last wins; -1 < x < 0 is row 0; x or z at or below -1 is skipped but
# still counts towards the grid's size as today.
DEFAULT = points(("0", "5", "0"), ("1.7", "2", "2.2"), ("-0.5", "4", "0.9"),
                 ("-1", "9", "1"), ("2.9", "7", "-2"))

# Four heights in cell (0,0), +-0 mixes in (0,1) and (0,2), one in (1,2),
# none in (1,0) and (1,1); scale -2.
COMBINE = points(("0", "2", "0"), ("0", "-0", "1"), ("0", "-1", "0"), ("0", "-0", "2"),
                 ("0", "0", "1"), ("0", "4", "0"), ("0.5", "-0", "2.5"), ("1", "1", "2"),
                 ("0.9", "4", "0.1"))
COMBINED = {
    "last": ("-8 -0 0", "0 0 -2"),
    "first": ("-4 0 0", "0 0 -2"),
    "min": ("2 0 0", "0 0 -2"),
    "max": ("-8 0 0", "0 0 -2"),
    "mean": ("-4.5 -0 0", "0 0 -2"),   # (-0 + -0) stays -0, times -2 is 0
    "count": ("4 2 2", "0 0 1"),
    "range": ("-10 -0 -0", "0 0 -0"),
}

WORLD = points(("-1.2", "1", "-0.2"), ("0.3", "2", "0.5"), ("-0.5", "3", "0.7"))
# 5000000.25 rounds to 5000000 in single precision; in double it is row 1 of 2.
SURVEY = points(("5000000.25", "1", "0"), ("5000000.5", "2", "0"))
EXTENT = points(("-0.5", "9", "0"), ("0", "1", "0"), ("1.999", "2", "2.5"), ("2", "9", "1"),
                ("1", "9", "3"), ("0.5", "3", "1.5"))
# 0.85 < 0.8500000000000001, but 0.85 / 0.05 rounds to 17: clamped into row 16.
FAR_EDGE = points(("0.85", "1", "0"))
XYZ = "0.5 1.5 7 ground\r\n2 0 3\n-0.5 -2 4\n"

CASES = [
    # name, options, input, scale, expected hmap.txt (None: status 2)
    ("default", [], DEFAULT, "1.5", hmap(3, 3, "1.5", "6 0 0", "0 0 3", "0 0 0")),
] + [
    ("combine-" + mode, ["--combine", mode], COMBINE, "-2", hmap(2, 3, "-2", *grid))
    for mode, grid in COMBINED.items()
] + [
    ("world-cell", ["--cell", "0.5"], WORLD, "1",
     hmap(4, 3, "1", "1 0 0", "0 0 0", "0 0 3", "0 0 2")),
    ("world-cell-two-sizes", ["--cell", "0.5,1"], WORLD, "1",
     hmap(4, 2, "1", "1 0", "0 0", "0 3", "0 2")),
    ("world-double", ["--cell", "0.25"], SURVEY, "1", hmap(2, 1, "1", "1", "2")),
    ("world-extent", ["--extent", "0,0,2,3"], EXTENT, "1", hmap(2, 3, "1", "1 3 0", "0 0 2")),
    ("world-extent-far-edge", ["--cell", "0.05", "--extent", "0,0,0.8500000000000001,0.05"],
     FAR_EDGE, "1", hmap(17, 1, "1", *(["0"] * 16 + ["1"]))),
    ("world-extent-not-whole", ["--extent", "0,0,2.5,3"], EXTENT, "1", None),
    ("xyz", ["--format", "xyz"], XYZ, "2", hmap(3, 2, "2", "0 14", "0 0", "6 0")),
    ("xyz-world", ["--format", "xyz", "--cell", "1", "--extent", "0,0,2,2"], XYZ, "2",
     hmap(2, 2, "2", "0 14", "0 0")),
]


def run(command, folder, stdin):
    return subprocess.run(command, cwd=folder, input=stdin.encode(), capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("baseline")
    parser.add_argument("--tool")
    args = parser.parse_args()
    failures = 0
    with tempfile.TemporaryDirectory(prefix="hmapconv-check-") as tmp:
        folder = pathlib.Path(tmp)
        for name, options, text, scale, expected in CASES:
            (folder / "hmapASCII.txt").write_text(text, newline="")
            programs = [("baseline", [str(pathlib.Path(args.baseline).resolve())] + options,
                         scale + "\n")]
            if args.tool:
                programs.append(("tool", [str(pathlib.Path(args.tool).resolve()), "-s", scale,
                                          "-q"] + options, ""))
            for who, command, stdin in programs:
                (folder / "hmap.txt").unlink(missing_ok=True)
                result = run(command, folder, stdin)
                if who == "tool" and result.returncode == 2 and b"unknown option" in result.stderr:
                    lacks = re.search(r"unknown option '([^']*)'", result.stderr.decode())
                    print("%-24s %-8s skipped: the tool lacks %s" % (name, who, lacks.group(1)))
                    continue
                if expected is None:
                    ok = result.returncode == 2
                else:
                    written = (folder / "hmap.txt").read_text() if result.returncode == 0 else ""
                    ok = written == expected
                    if not ok:
                        print("expected %r\nwritten  %r\n%s" % (expected, written,
                                                              result.stderr.decode()))
                print("%-24s %-8s %s" % (name, who, "ok" if ok else "FAILED"))
                failures += not ok
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
