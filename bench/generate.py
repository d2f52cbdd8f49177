#!/usr/bin/env python3
"""Writes a large point list at random, the same file for the same arguments.

usage: generate.py [--layout LAYOUT] POINTS SIDE OUT

clean  the point-list layout, one record a line, six decimals, x and z on a
       SIDE x SIDE grid
messy  the same layout spread over lines at random (records several to a
       line and broken across lines, blank lines, tabs, some CRLF), numbers
       spelled in mixed ways, about 10% of the points with x or z below 0
       (between -1 and 0, or at or below -1)
spellings
       the clean layout, no points off the grid, but every number spelled
       at random among the usual forms (exponents in either case, signed or
       not, one to three digits; a leading +; whole numbers; no fraction or
       no integer part; 3 to 19 significant digits), records spread over
       lines with single blanks, tabs and LF only
xyz    "x y z" lines, six decimals, z the height, x and y in [0, SIDE)
xyz-e18
       the points of xyz, each number written with %.18e
fill-random, fill-holes
       "x y z" lines, one at the centre of each cell of a SIDE x SIDE grid
       of a smooth terrain, with half the cells left out at random or as
       64 x 64 holes (a checkerboard, off the 64-cell tiles by 32); POINTS
       is not used
grid   the same with every cell kept
"""
import argparse
import math
import random

BATCH = 10000
LAYOUTS = ("clean", "messy", "spellings", "xyz", "xyz-e18", "fill-random", "fill-holes", "grid")
HEADER = "Generated point list for benchmarks;\nfields: index x y z nx ny nz\n%d\n"


def record_values(rng, span):
    """A record's x, y and z: x and z in [0, span), y the height."""
    x = rng.random() * span
    z = rng.random() * span
    y = rng.random() * 200.0 - 50.0
    return x, y, z


def write_clean(out, rng, points, side):
    out.write(HEADER % points)
    batch = []
    for i in range(1, points + 1):
        x, y, z = record_values(rng, side)
        batch.append("%d %.6f %.6f %.6f %.6f %.6f %.6f\n"
                     % (i, x, y, z, rng.random(), rng.random(), rng.random()))
        if len(batch) == BATCH:
            out.write("".join(batch))
            batch.clear()
    out.write("".join(batch))


def write_xyz(out, rng, points, side, line="%.6f %.6f %.6f\n"):
    batch = []
    for _ in range(points):
        x = rng.random() * side
        y = rng.random() * side
        z = rng.random() * 200.0 - 50.0
        batch.append(line % (x, y, z))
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


def everywhere(rng, x, y):
    return True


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
        x, y, z = record_values(rng, inside)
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


def exponent_form(rng, value, digits):
    """value with digits significant digits and an exponent spelled at random:
    e or E, a + or none before a positive power, one to three digits."""
    mantissa, power = ("%.*e" % (digits - 1, value)).split("e")
    power = int(power)
    width = rng.randint(len("%d" % abs(power)), 3)
    sign = "-" if power < 0 else rng.choice(("+", ""))
    return "%s%s%s%0*d" % (mantissa, rng.choice("eE"), sign, width, abs(power))


def fixed_form(rng, value, digits):
    """value with digits significant digits and no exponent; below 1 in
    magnitude, the 0 before the point is left out half the time."""
    magnitude = abs(value)
    leading = math.floor(math.log10(magnitude)) if magnitude > 0 else 0
    text = "%.*f" % (max(0, digits - 1 - leading), value)
    if magnitude < 1 and rng.random() < 0.5:
        text = text.replace("0.", ".", 1)
    return text


def spelled_exactly(rng, value, whole_digits):
    """value in one of the usual spellings, rounded to 3 to 19 significant
    digits but never to fewer than whole_digits, so that x and z stay on
    their side of the grid's far edge."""
    form = rng.random()
    if value == math.floor(value) and form < 0.4:
        text = rng.choice(("%d", "%d.", "%d.0")) % value
    else:
        digits = rng.randint(max(3, whole_digits), 19)
        if form < 0.45:
            text = exponent_form(rng, value, digits)
        elif form < 0.6:
            text = "%.*g" % (digits, value)
        else:
            text = fixed_form(rng, value, digits)
    if value >= 0 and rng.random() < 0.15:
        text = "+" + text
    return text


def write_spellings(out, rng, points, side):
    # Staying below SIDE - 0.5, as in the messy layout, keeps every rounding
    # of x and z to at least their whole digits inside the grid.
    inside = side - 0.5
    whole_digits = len("%d" % side)
    out.write(HEADER % points)
    parts = []
    for i in range(1, points + 1):
        x, y, z = record_values(rng, inside)
        values = [x, y, z, rng.random(), rng.random(), rng.random()]
        if rng.random() < 0.05:
            # Whole values; round() gives 0 rather than -0 for y near 0.
            values = [math.floor(x), round(y), math.floor(z)] + [round(v) for v in values[3:]]
        parts.append("%d" % i)
        for k, value in enumerate(values):
            parts.append("\n" if rng.random() < 0.03 else rng.choice((" ", " ", " ", "\t")))
            parts.append(spelled_exactly(rng, float(value), whole_digits if k != 1 else 1))
        # Records end a line about half the time, several share the rest.
        parts.append("\n" if rng.random() < 0.5 else rng.choice((" ", "\t")))
        if i % BATCH == 0:
            out.write("".join(parts))
            parts.clear()
    parts.append("\n")
    out.write("".join(parts))


def main():
    parser = argparse.ArgumentParser(description="Writes a large point list at random.")
    parser.add_argument("--layout", choices=LAYOUTS, default="clean")
    parser.add_argument("points", type=int)
    parser.add_argument("side", type=int)
    parser.add_argument("out")
    args = parser.parse_args()
    rng = random.Random(20261211)
    write = {"clean": write_clean, "messy": write_messy, "spellings": write_spellings,
             "xyz": write_xyz,
             "xyz-e18": lambda out, rng, points, side: write_xyz(out, rng, points, side,
                                                                 "%.18e %.18e %.18e\n"),
             "fill-random": lambda out, rng, points, side: write_fill(out, rng, side, random_half),
             "fill-holes": lambda out, rng, points, side: write_fill(out, rng, side, holes),
             "grid": lambda out, rng, points, side: write_fill(out, rng, side, everywhere)
             }[args.layout]
    with open(args.out, "w", buffering=1 << 20, newline="") as out:
        write(out, rng, args.points, args.side)


if __name__ == "__main__":
    main()
