#!/usr/bin/env python3
"""Writes a large point list at random, the same file for the same arguments.

usage: generate.py [--layout clean|messy|xyz] POINTS SIDE OUT

clean  the point-list layout, one record a line, six decimals, x and z on a
       SIDE x SIDE grid
messy  the same layout spread over lines at random (records several to a
       line and broken across lines, blank lines, tabs, some CRLF), numbers
       spelled in mixed ways, about 10% of the points with x or z below 0
       (between -1 and 0, or at or below -1)
xyz    "x y z" lines, six decimals, z the height, x and y in [0, SIDE)
fill-random, fill-holes
       "x y z" lines, one at the centre of each cell of a SIDE x SIDE grid
       of a smooth terrain, with half the cells left out at random or as
       64 x 64 holes (a checkerboard, off the 64-cell tiles by 32); POINTS
       is not used
"""
import argparse
import math
import random

BATCH = 10000


def write_clean(out, rng, points, side):
    out.write("Generated point list for benchmarks;\n"
              "fields: index x y z nx ny nz\n%d\n" % points)
    batch = []
    for i in range(1, points + 1):
        x = rng.random() * side
        z = rng.random() * side
        y = rng.random() * 200.0 - 50.0
        batch.append("%d %.6f %.6f %.6f %.6f %.6f %.6f\n"
                     % (i, x, y, z, rng.random(), rng.random(), rng.random()))
        if len(batch) == BATCH:
            out.write("".join(batch))
            batch.clear()
    out.write("".join(batch))


def write_xyz(out, rng, points, side):
    batch = []
    for _ in range(points):
        x = rng.random() * side
        y = rng.random() * side
        z = rng.random() * 200.0 - 50.0
        batch.append("%.6f %.6f %.6f\n" % (x, y, z))
        if len(batch) == BATCH:
            out.write("".join(batch))
            batch.clear()
    out.write("".join(batch))


def write_fill(out, rng, side, keep):
    batch = []
    for x in range(side):
        for y in range(side):
            if not keep(rng, x, y):
                continue
            z = 100.0 + 50.0 * math.sin(x / 300.0) * math.cos(y / 200.0) + rng.random()
            batch.append("%.1f %.1f %.6f\n" % (x + 0.5, y + 0.5, z))
            if len(batch) == BATCH:
                out.write("".join(batch))
                batch.clear()
    out.write("".join(batch))


def random_half(rng, x, y):
    return rng.random() < 0.5


def holes(rng, x, y):
    return ((x + 32) // 64 + (y + 32) // 64) % 2 == 0


SPELLINGS = ("%e", "%+.3f", "whole", "%.9g", "%.2E")


def spelled(rng, value):
    form = rng.choice(SPELLINGS)
    if form == "whole":
        return "%d" % round(value)
    return form % value


def off_grid(rng):
    """A coordinate below 0: between -1 and 0, exactly -1, or below -1."""
    kind = rng.random()
    if kind < 0.4:
        return -rng.random()
    if kind < 0.5:
        return -1.0
    return -1.0 - rng.random() * 50.0


def write_messy(out, rng, points, side):
    def line_end():
        end = "\r\n" if rng.random() < 0.3 else "\n"
        if rng.random() < 0.05:
            end += "\n" if rng.random() < 0.5 else "\r\n"
        return end

    def blank():
        return rng.choice((" ", " ", " ", "\t", "  ", " \t"))

    # Staying below SIDE - 0.5 keeps every spelling of x and z inside the
    # grid's far edge, so the grid is SIDE x SIDE as for the clean file.
    inside = side - 0.5
    header = ("Messy export, spread over lines; fields: index x y z nx ny nz").split()
    parts = []
    for word in header:
        parts.append(word)
        parts.append(line_end() if rng.random() < 0.3 else blank())
    parts.append("%d" % points)
    parts.append(line_end())
    out.write("".join(parts))

    parts = []
    for i in range(1, points + 1):
        x = rng.random() * inside
        z = rng.random() * inside
        y = rng.random() * 200.0 - 50.0
        if rng.random() < 0.1:
            which = rng.random()
            if which < 0.4:
                x = off_grid(rng)
            elif which < 0.8:
                z = off_grid(rng)
            else:
                x, z = off_grid(rng), off_grid(rng)
        fields = (i, x, y, z, rng.random(), rng.random(), rng.random())
        for k, value in enumerate(fields):
            parts.append(spelled(rng, value))
            if k == 6:
                # Records end a line about half the time, several share the rest.
                parts.append(line_end() if rng.random() < 0.5 else blank())
            else:
                parts.append(line_end() if rng.random() < 0.03 else blank())
        if i % BATCH == 0:
            out.write("".join(parts))
            parts.clear()
    parts.append("\n")
    out.write("".join(parts))


def main():
    parser = argparse.ArgumentParser(description="Writes a large point list at random.")
    parser.add_argument("--layout", choices=("clean", "messy", "xyz", "fill-random", "fill-holes"),
                        default="clean")
    parser.add_argument("points", type=int)
    parser.add_argument("side", type=int)
    parser.add_argument("out")
    args = parser.parse_args()
    rng = random.Random(20261211)
    write = {"clean": write_clean, "messy": write_messy, "xyz": write_xyz,
             "fill-random": lambda out, rng, points, side: write_fill(out, rng, side, random_half),
             "fill-holes": lambda out, rng, points, side: write_fill(out, rng, side, holes)
             }[args.layout]
    with open(args.out, "w", buffering=1 << 20, newline="") as out:
        write(out, rng, args.points, args.side)


if __name__ == "__main__":
    main()
