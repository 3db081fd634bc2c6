#!/usr/bin/env python3
"""Writes the results table of bench/README.md from one run of scripts/bench.

    bench/write_table.py RESULTS_DIR bench/README.md

RESULTS_DIR holds the Google Benchmark JSON files (*_bench.json) and the whole-program results
(startup.json, memory.json, flood.json, download.json). The table replaces whatever stands between
the README's "<!-- results:begin -->" and "<!-- results:end -->" lines.
"""

import datetime
import json
import os
import platform
import re
import subprocess
import sys

BEGIN, END = "<!-- results:begin -->", "<!-- results:end -->"


def medians(path):
    """benchmark name -> its median aggregate."""
    with open(path) as f:
        data = json.load(f)
    out = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name", "median") == "median":
            out[b.get("run_name", b["name"]).removesuffix("_median")] = b
    return out


def ns(b):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b["real_time"] * scale


def rate(b):
    return b["items_per_second"]


def mega(x):
    return f"{x / 1e6:.2f} M/s"


def command_output(argv):
    try:
        return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              text=True).stdout.strip()
    except OSError:
        return "?"


def cpu_model():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    return "?"


def cpu_quota():
    """The CPUs' worth of time the control group may use, or None without a limit (cgroup v2's
    cpu.max, else v1's cfs quota)."""
    try:
        with open("/sys/fs/cgroup/cpu.max") as f:
            quota, period = f.read().split()
        return None if quota == "max" else int(quota) / int(period)
    except (OSError, ValueError):
        pass
    try:
        with open("/sys/fs/cgroup/cpu/cpu.cfs_quota_us") as f:
            quota = int(f.read())
        with open("/sys/fs/cgroup/cpu/cpu.cfs_period_us") as f:
            period = int(f.read())
        return None if quota <= 0 else quota / period
    except (OSError, ValueError):
        return None


def cores():
    """The cores this run could use: those it may be scheduled on, bounded by a time quota."""
    usable = len(os.sched_getaffinity(0))
    quota = cpu_quota()
    if quota is not None and quota < usable:
        return f"{quota:g} cores' time of {usable}"
    return f"{usable} cores"


def machine(results):
    cpu = cpu_model()
    load = open(os.path.join(results, "load")).read().strip() if os.path.exists(
        os.path.join(results, "load")) else "?"
    gcc = command_output(["gcc", "-dumpfullversion"])
    webkit = command_output(["pkg-config", "--modversion", "webkit2gtk-4.1"])
    ytdlp = command_output(["yt-dlp", "--version"])
    return (f"{cpu}, {os.cpu_count()} CPUs visible, {cores()} usable (shared), load {load}; "
            f"{platform.system()} {platform.release().split('-')[0]}, GCC {gcc}, Release; "
            f"WebKitGTK {webkit} under Xvfb, compositing off; yt-dlp {ytdlp}")


def rows(results):
    def load(name):
        path = os.path.join(results, name)
        with open(path) as f:
            return json.load(f)

    out = []
    lines = medians(os.path.join(results, "line_rules_bench.json"))
    floor = lines["BM_Floor_CopyLines"]
    t = lines["BM_LineRules_Transcript"]
    out.append(("line rules, recorded transcript (91 lines)", f"copy each line: {mega(rate(floor))}",
                mega(rate(t)), f"{ns(t) / ns(floor):.1f}× the floor's time",
                "≥ 1 M lines/s on one core"))
    p = lines["BM_LineRules_ProgressLine"]
    out.append(("line rules, one progress line", "same run", mega(rate(p)), "",
                "≥ 1 M lines/s on one core"))
    o = lines["BM_LineRules_OtherLine"]
    out.append(('line rules, a line without "["', "same run", mega(rate(o)), "", "none"))
    r = lines["BM_Resolve"]
    out.append(("identifier resolution (6 inputs)", "one per download request", mega(rate(r)), "",
                "none (never on a hot path)"))

    calls = medians(os.path.join(results, "script_call_bench.json"))
    floor = calls["BM_Floor_ConcatProgress"]
    w = calls["BM_WriteCall_Progress"]
    out.append(("call text, setProgress report", f"plain concatenation: {ns(floor):.0f} ns",
                f"{ns(w):.0f} ns", f"{ns(w) / ns(floor):.1f}×",
                "well under the page's cost per call (µs)"))
    i = calls["BM_WriteCall_Item"]
    out.append(("call text, addItem DownloadItem", "same run", f"{ns(i):.0f} ns", "",
                "none (once per download)"))

    history = medians(os.path.join(results, "history_bench.json"))
    floor = history["BM_floor_library_dump_indent1"]
    h = history["BM_write_history_text"]
    out.append(("history text, write 1,000 entries", f"JSON library's dump(1): {ns(floor) / 1e6:.2f} ms",
                f"{ns(h) / 1e6:.2f} ms", f"{ns(h) / ns(floor):.2f}×", "none set"))
    floor = history["BM_floor_library_parse"]
    h = history["BM_parse_history_text"]
    out.append(("history text, read 1,000 entries", f"JSON library's parse: {ns(floor) / 1e6:.2f} ms",
                f"{ns(h) / 1e6:.2f} ms", f"{ns(h) / ns(floor):.2f}×", "none set"))
    s = history["BM_save_history_file"]
    out.append(("history file, one save of 1,000 entries", "(temporary file, fsync, rename)",
                f"{ns(s) / 1e6:.2f} ms", "", "none set"))

    st = load("startup.json")
    model = st.get("floor_cache_model", "default")
    out.append((f"start-up to the top of 1,000 history entries drawn (median of {st['runs']})",
                f"floor window ({model} cache model), load finished: "
                f"{st['floor_load_finished_s']['median']:.3f} s "
                f"(first frame {st['floor_load_painted_s']['median']:.3f} s)",
                f"{st['tolvane_history_rendered_s']['median']:.3f} s "
                f"(tolvane's load finished {st['tolvane_load_finished_s']['median']:.3f} s)",
                f"{st['ratio']:.2f} (frame to frame {st['ratio_painted_to_painted']:.2f})",
                "≤ 1.3"))
    if "before_page_ratio" in st:
        out.append((f"start-up as above, with the page of {before_rev(results)}", "same floor",
                    f"{st['before_page_history_rendered_s']['median']:.3f} s",
                    f"{st['before_page_ratio']:.2f}", "(before)"))
    m = load("memory.json")
    model = m.get("floor_cache_model", "default")
    out.append((f"memory, idle with 1,000 entries (summed PSS, median of {m['runs']})",
                f"floor window ({model} cache model): {m['floor_pss_mib']['median']:.1f} MiB",
                f"{m['tolvane_pss_mib']['median']:.1f} MiB (pairs of one round: "
                f"{m['paired_ratio']:.2f}); against the floor with WebKit's default cache model "
                f"({m['default_model_floor_pss_mib']['median']:.1f} MiB) "
                f"{m['ratio_to_default_model_floor']:.2f}", f"{m['ratio']:.2f}", "≤ 1.20"))
    out.append(("memory, its anonymous and shared-memory share (median)",
                f"floor window: {m['floor_own_mib']['median']:.1f} MiB",
                f"{m['tolvane_own_mib']['median']:.1f} MiB", f"{m['own_ratio']:.2f}", "none set"))
    if "before_page_ratio" in m:
        out.append((f"memory as above, with the page of {before_rev(results)}", "same floor",
                    f"{m['before_page_pss_mib']['median']:.1f} MiB (pairs "
                    f"{m['before_page_paired_ratio']:.2f}); anonymous and shared-memory share "
                    f"{m['before_page_own_mib']['median']:.1f} MiB "
                    f"({m['before_page_own_ratio']:.2f})",
                    f"{m['before_page_ratio']:.2f}", "(before)"))
    f = load("flood.json")
    ok = all(c["last_report"] == f["lines"] and c["went_backwards"] == 0 for c in f["checks"])
    shown = [c["reports_in_page"] for c in f["checks"]]
    out.append((f"report flood, {f['lines']:,} lines to the last one drawn (median of {f['runs']})",
                f"fake into cat > /dev/null: {f['floor_cat_s']['median']:.3f} s",
                f"{f['tolvane_first_line_to_shown_s']['median']:.3f} s (last report in the page "
                f"{f['tolvane_first_line_to_reached_s']['median']:.3f} s); reports the page got: "
                f"{min(shown):,}–{max(shown):,}, never backwards and the last one always: "
                f"{'yes' if ok else 'NO'}",
                f"{f['ratio']:.2f}", "≤ 1.5"))
    out.append(("page call answered during the flood (worst, median over runs)", "",
                f"{f['worst_page_call_during_ms']['median']:.0f} ms (worst of all runs "
                f"{f['worst_page_call_during_ms']['max']:.0f} ms); in the 0.5 s after the last "
                f"report {f['worst_page_call_after_ms']['median']:.0f} ms", "", "≤ 50 ms"))
    d = load("download.json")
    out.append((f"download phase, real yt-dlp, loopback DASH (median of {d['runs']})",
                f"same command alone: {d['alone_s']['median']:.2f} s",
                f"{d['worker_download_phase_s']['median']:.2f} s through the worker; the probe "
                f"adds {d['worker_probe_s']['median']:.2f} s",
                f"{d['ratio']:.3f}", "≤ 1.05"))
    return out


def short_machine(results):
    path = os.path.join(results, "load")
    load = open(path).read().split()[0] if os.path.exists(path) else "?"
    return f"{cpu_model()}, {cores()} shared, load {load}"


def before_rev(results):
    path = os.path.join(results, "before-rev")
    return open(path).read().strip() if os.path.exists(path) else "an earlier commit"


def table(results):
    today = datetime.date.today().isoformat()
    where = short_machine(results)
    lines = [f"Measured {today} on: {machine(results)}.", "",
             "| figure | floor (same run) | value | ratio | target | date | machine |",
             "|---|---|---|---|---|---|---|"]
    for figure, floor, value, ratio, target in rows(results):
        lines.append(f"| {figure} | {floor} | {value} | {ratio} | {target} | {today} | {where} |")
    return "\n".join(lines)


def main():
    results, readme = sys.argv[1], sys.argv[2]
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    block = f"{BEGIN}\n{table(results)}\n{END}"
    pattern = re.compile(re.escape(BEGIN) + ".*?" + re.escape(END), re.S)
    if not pattern.search(text):
        raise SystemExit(f"{readme} has no {BEGIN} ... {END} block")
    with open(readme, "w", encoding="utf-8") as f:
        f.write(pattern.sub(lambda _: block, text))


if __name__ == "__main__":
    main()
