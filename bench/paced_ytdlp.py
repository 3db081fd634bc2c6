#!/usr/bin/env python3
"""A stand-in for yt-dlp that reports progress at a steady rate, for the CPU-per-download figure.

    paced_ytdlp.py RATE ARG...

Called with "--skip-download" among ARGs (the probe) it prints a title, duration and resolution;
with "--version" alone a version. Otherwise (the download) it names its destination and then
writes RATE progress lines a second (each a little further on, with its own speed and time left)
until it is stopped; with RATE 0 it writes nothing more and waits, as a download does that has
not started to move.
"""

import sys
import time


def main():
    rate, args = float(sys.argv[1]), sys.argv[2:]
    if args == ["--version"]:
        sys.stdout.write("2099.01.01\n")
        return
    if "--skip-download" in args:
        sys.stdout.write("|600|1920x1080|匀速测试\n")
        return
    out = sys.stdout
    out.write("[download] Destination: paced.mp4\n")
    out.flush()
    if rate <= 0:
        while True:
            time.sleep(3600)
    n = 0
    start = time.monotonic()
    while True:
        n += 1
        pct = min(99.9, n * 0.01)
        out.write(f"[download] {pct:5.1f}% of  500.00MiB at {1000 + n % 500}.00KiB/s "
                  f"ETA {n % 60:02d}:{n % 59:02d}\n")
        out.flush()
        # Paced against the start, so that a slow write does not lower the rate.
        time.sleep(max(0.0, start + n / rate - time.monotonic()))


if __name__ == "__main__":
    main()
