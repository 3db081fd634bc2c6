#!/usr/bin/env python3
"""Draws the cards' frame (their 1 px line and their shadow) once, as the image of a CSS
border-image, and prints the two data: URLs resources/ui.html uses (light and dark).

make_card_frame.py: prints "--card-frame: url(...)" for each scheme.

A blurred box-shadow is blurred again whenever a card is painted, and with software rendering
(no compositing) the cards' large soft shadows cost the page ~80 ms of its start-up. The same
shadow drawn here (the box-shadow rules: a Gaussian of half the blur radius, clipped to outside
the card's border box, layers over each other) is nine slices of one small image for WebKit.

The image is a card of 2 * INNER + 1 pixels square with a margin of OUTER pixels: the page uses
it with slices of OUTER + INNER pixels, as wide, set OUTER pixels out from the card's border box.
"""
import base64
import math
import struct
import sys
import zlib

OUTER = 48  # beyond the card: the largest offset and blur (8 px + 3 x 12 px) and some
INNER = 48  # into the card: the corner radius and the blur's reach along an edge
RADIUS = 12
SIZE = 2 * (OUTER + INNER) + 1
SAMPLES = 4  # per pixel and axis, for the coverage of the rounded box

# Per scheme: the line's colour and opacity, and the shadow's layers (y offset, blur radius,
# colour, opacity), front first, as in the page's --card-line and --shadow.
SCHEMES = {
    "light": {"line": ((22, 32, 64), 0.07),
              "shadow": [(1, 2, (22, 32, 64), 0.05), (6, 20, (22, 32, 64), 0.06)]},
    "dark": {"line": ((255, 255, 255), 0.06),
             "shadow": [(1, 2, (0, 0, 0), 0.35), (8, 24, (0, 0, 0), 0.25)]},
}


def box_coverage(inset, dy):
    """Per pixel, how much of it the rounded card (shrunk by inset, moved down by dy) covers."""
    lo, hi = OUTER + inset, OUTER + 2 * INNER + 1 - inset
    r = RADIUS - inset
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            inside = 0
            for sy in range(SAMPLES):
                y = py + (sy + 0.5) / SAMPLES - dy
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    if not (lo <= x <= hi and lo <= y <= hi):
                        continue
                    cx = min(max(x, lo + r), hi - r)
                    cy = min(max(y, lo + r), hi - r)
                    if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                        inside += 1
            row.append(inside / (SAMPLES * SAMPLES))
        rows.append(row)
    return rows


def blurred(grid, sigma):
    """A separable Gaussian blur of standard deviation sigma."""
    if sigma <= 0:
        return grid
    reach = int(math.ceil(3 * sigma))
    kernel = [math.exp(-(i * i) / (2 * sigma * sigma)) for i in range(-reach, reach + 1)]
    total = sum(kernel)
    kernel = [k / total for k in kernel]

    def along_rows(g):
        out = []
        for row in g:
            new = []
            for x in range(SIZE):
                acc = 0.0
                for k, w in enumerate(kernel):
                    xi = x + k - reach
                    if 0 <= xi < SIZE:
                        acc += row[xi] * w
                new.append(acc)
            out.append(new)
        return out

    def transposed(g):
        return [list(col) for col in zip(*g)]

    return transposed(along_rows(transposed(along_rows(grid))))


def frame(scheme):
    """RGBA rows: the shadow outside the card, the line along its edge, nothing inside."""
    card = box_coverage(0, 0)
    line = [[a - b for a, b in zip(ra, rb)] for ra, rb in zip(card, box_coverage(1, 0))]
    # Premultiplied colour and opacity, built from the back: the last shadow layer first.
    color = [[[0.0, 0.0, 0.0] for _ in range(SIZE)] for _ in range(SIZE)]
    alpha = [[0.0] * SIZE for _ in range(SIZE)]

    def over(rgb, a_grid):
        for y in range(SIZE):
            for x in range(SIZE):
                a = a_grid[y][x]
                if a <= 0:
                    continue
                c = color[y][x]
                for i in range(3):
                    c[i] = rgb[i] * a + c[i] * (1 - a)
                alpha[y][x] = a + alpha[y][x] * (1 - a)

    for dy, blur, rgb, opacity in reversed(scheme["shadow"]):
        shadow = blurred(box_coverage(0, dy), blur / 2)
        over(rgb, [[opacity * s * (1 - c) for s, c in zip(rs, rc)]
                   for rs, rc in zip(shadow, card)])
    rgb, opacity = scheme["line"]
    over(rgb, [[opacity * v for v in row] for row in line])

    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            a = alpha[y][x]
            if a <= 0:
                row += b"\0\0\0\0"
                continue
            row += bytes(min(255, round(v / a)) for v in color[y][x])
            row.append(min(255, round(a * 255)))
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\0" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    for name, scheme in SCHEMES.items():
        data = base64.b64encode(png(frame(scheme))).decode()
        sys.stdout.write(f"{name}: --card-frame: url(data:image/png;base64,{data});\n")


if __name__ == "__main__":
    main()
