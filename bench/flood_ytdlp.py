#!/usr/bin/env python3
"""A stand-in for yt-dlp that floods its output with progress lines, for the report-flood figure.

    flood_ytdlp.py LINES TIMES_FILE ARG...

Called with "--skip-download" among ARGs (the probe) it prints a title, duration and resolution;
called with "--version" alone (the program's health check at start) a version.
Otherwise (the download) it names its destination, prints LINES progress lines as fast as it can,
creates the destination file and ends with status 0. The n-th progress line (from 1) says
"at n.00KiB/s", so that the page can tell that every report arrived, in order.

TIMES_FILE receives "FIRST_NS LAST_NS" (CLOCK_MONOTONIC): just before the first progress line was
written and just after the last one was flushed.

Run on its own with its output into `cat > /dev/null` it gives the floor: what writing the lines
costs when the reader does nothing with them.
"""

import os
import sys
import time


def main():
    lines, times_file, args = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    if args == ["--version"]:  # the program's health check at start
        sys.stdout.write("2099.01.01\n")
        return
    if "--skip-download" in args:
        sys.stdout.write("|4|320x180|洪水测试\n")
        return
    template = args[args.index("-o") + 1] if "-o" in args else "./%(title)s.%(ext)s"
    folder = os.path.dirname(template) or "."
    destination = os.path.join(folder, "flood.mp4")
    out = sys.stdout.buffer
    out.write(f"[download] Destination: {destination}\n".encode())
    out.flush()
    # Made ahead, so that the loop below does nothing but write.
    body = [f"[download] {100.0 * n / lines:5.1f}% of   10.00MiB at {n}.00KiB/s ETA 00:01\n".encode()
            for n in range(1, lines + 1)]
    first = time.monotonic_ns()
    for line in body:
        out.write(line)
    out.flush()
    last = time.monotonic_ns()
    with open(destination, "wb") as f:
        f.write(b"\0" * 1024)
    with open(times_file, "w") as f:
        f.write(f"{first} {last}\n")


if __name__ == "__main__":
    main()
