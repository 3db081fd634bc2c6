#!/usr/bin/env python3
"""Draws the program icon (resources/tolvane.png): a rounded tile with a download arrow.

make_icon.py [PATH [SIZE]]: the icon at SIZE pixels square (default 128), drawn on the 128-pixel
design; the build makes the installed 48, 128 and 256 pixel icons with it. resources/tolvane.svg
is the same drawing as a vector."""
import struct
import sys
import zlib

SIZE = 128


def pixel(px, py, size=SIZE):
    # The pixel's centre on the 128-pixel design.
    x = (px + 0.5) * SIZE / size - 0.5
    y = (py + 0.5) * SIZE / size - 0.5
    # Rounded square, gradient from blue to violet.
    r = 26
    cx = min(max(x, r), SIZE - 1 - r)
    cy = min(max(y, r), SIZE - 1 - r)
    d2 = (x - cx) ** 2 + (y - cy) ** 2
    if d2 > r * r:
        return (0, 0, 0, 0)
    alpha = 255 if d2 <= (r - 1) ** 2 else 128
    t = (x + y) / (2 * SIZE)
    bg = (int(0 + 120 * t), int(161 - 60 * t), int(214 + 20 * t))
    # Arrow: a shaft and a head, then a tray below it.
    shaft = 54 <= x <= 73 and 26 <= y <= 66
    head = 66 <= y <= 88 and abs(x - 63.5) <= (88 - y) * 1.25
    tray = 96 <= y <= 104 and 30 <= x <= 97
    if shaft or head or tray:
        return (255, 255, 255, alpha)
    return bg + (alpha,)


def png(path, size=SIZE):
    rows = b""
    for y in range(size):
        rows += b"\x00" + b"".join(bytes(pixel(x, y, size)) for x in range(size))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    png(sys.argv[1] if len(sys.argv) > 1 else "resources/tolvane.png",
        int(sys.argv[2]) if len(sys.argv) > 2 else SIZE)
