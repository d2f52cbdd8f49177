#!/usr/bin/env python3
"""Writes a terrain mesh's vertices as a 3-D tool exports them: one
`x y z` line per vertex (z up), on a 513 x 513 lattice every 1.953125
units from -500 to 500, printed with six significant digits, so that the
rounding of the export moves many vertices off the lattice lines by a
hair. The heights are a smooth made-up terrain of hills and a valley.
An argument sets another side, as `export.py 65` wrote terrain.xyz."""
import math
import sys

SIDE = 513


def height(x, y):
    hills = 60.0 * math.sin(x / 170.0) * math.cos(y / 130.0)
    ridge = 90.0 * math.exp(-((x - 180.0) ** 2 + (y + 120.0) ** 2) / 40000.0)
    valley = -45.0 * math.exp(-((x + 0.35 * y + 60.0) ** 2) / 9000.0)
    return 120.0 + hills + ridge + valley


def main():
    side = int(sys.argv[1]) if len(sys.argv) > 1 else SIDE
    step = 1000.0 / (side - 1)
    out = sys.stdout
    for i in range(side):
        y = -500.0 + i * step
        for j in range(side):
            x = -500.0 + j * step
            out.write("%.6g %.6g %.6g\n" % (x, y, height(x, y)))


if __name__ == "__main__":
    main()
