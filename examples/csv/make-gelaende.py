#!/usr/bin/env python3
"""Writes gelaende.csv: a made-up survey of a smooth hill as a German
office suite saves it (UTF-8 with a byte-order mark, CRLF line ends,
semicolons between fields, decimal commas), 24 x 18 points 10 m apart in
ETRS89 / UTM zone 32N (EPSG:25832). The heights are a synthetic hill on a
gentle slope, not a real survey. The output is the same on every run."""
import math
import sys

COLS = 24
ROWS = 18
STEP = 10.0
EAST0 = 431005.0
NORTH0 = 5311005.0


def height(e, n):
    hill = 38.0 * math.exp(-((e - 431125.0) ** 2 + (n - 5311090.0) ** 2) / 9000.0)
    slope = 0.04 * (e - EAST0) - 0.02 * (n - NORTH0)
    return 612.0 + hill + slope


def decimal(value, digits):
    return ("%.*f" % (digits, value)).replace(".", ",")


def main():
    lines = ["Punkt;Rechtswert;Hochwert;Höhe"]
    number = 1
    for row in range(ROWS):
        n = NORTH0 + row * STEP
        for col in range(COLS):
            e = EAST0 + col * STEP
            lines.append("%d;%s;%s;%s" % (number, decimal(e, 2), decimal(n, 2),
                                          decimal(height(e, n), 2)))
            number += 1
    data = "\ufeff" + "\r\n".join(lines) + "\r\n"
    sys.stdout.buffer.write(data.encode("utf-8"))


if __name__ == "__main__":
    main()
