#!/usr/bin/env python3
"""Whole-program figures of tolvane against the floor program, measured in the same run.

Usage (under a display; scripts/bench runs it inside xvfb-run):
    bench/whole_program.py BUILD_DIR startup|memory|flood|download [--runs N]
        [--before-page OLD_UI_HTML] > result.json

startup  process start (just before fork/exec here) to the page having called loadHistory and
         drawn 1,000 entries (--entries N for another count), for the real tolvane executable with history.json beside it;
         against process start to load finished of bench/floor_window with a blank local page.
         The floor has the program's cache model (document-viewer). Both run with
         libpage_probe.so preloaded, which reports the page events (see
         page_probe.c); runs alternate between the two programs and the medians are compared.
memory   summed PSS (/proc/PID/smaps_rollup), and its anonymous and shared-memory part, of the
         UI process and every process below it
         (WebKitWebProcess, WebKitNetworkProcess), a few seconds after the page is ready and
         idle, for the same two programs, and for the floor with WebKit's default cache model
         beside them (earlier figures were taken against that one).

finish   a finish with --entries N in the history (50,000 for the target's figure): the page's
         time in addItem with the layout it needs, and up to the frame after it; the host's time
         from the finish to the entry on disk (worker_figures finish), over --runs finishes.

cpu      cores taken by the UI process and the WebKit processes with 1, 3 and 8 downloads
         reporting 20 times a second and with rows that only wait (bench/paced_ytdlp.py,
         worker_figures cpu); --before-page measures an older page in the same rounds.

With --before-build DIR, startup and memory also measure the program of another build folder
(an earlier commit's tolvane with its page) in the same rounds.

Prints one JSON object with every sample, the medians and the ratios.
"""

import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HISTORY_ENTRIES = 1000
# The program's own (app/window.cpp): the floor is set up the same way, so that memory compares
# like with like.
CACHE_MODEL = "document-viewer"


def history_entries(count):
    """Entries as the page keeps them (the same shapes as bench/history_bench.cpp)."""
    titles = ["【4K60帧】城市夜景延时摄影合集", "《三体》动画第一集·正片", "原神 4.0 枫丹 全剧情实况 P1",
              "【中字】纪录片：我们的星球…", "猫咪的一天🐱（超治愈）"]
    entries = []
    for i in range(count):
        file = f"{titles[i % 5]} 第{i}集.mp4"
        folder = f"D:\\下载\\哔哩哔哩视频\\{2020 + i % 5}年"
        entries.append({"file": file, "size": f"{10 + i % 900}.{i % 10} MB",
                        "time": f"2024-0{1 + i % 9}-1{i % 10} 12:3{i % 10}:05",
                        "folder": folder, "path": folder + "\\" + file})
    return entries


def stage(build, work, page=None, name="program"):
    """A program folder of its own: tolvane, its page and icon, and a history of 1,000 entries.
    The executable is copied, not linked: tolvane finds its folder through /proc/self/exe. With
    page, that file is the program's page instead of the build's."""
    program = os.path.join(work, name)
    os.makedirs(program)
    for file in ("tolvane", "ui.html", "tolvane.png"):
        shutil.copy2(os.path.join(build, file), program)
    if page is not None:
        shutil.copy2(page, os.path.join(program, "ui.html"))
    with open(os.path.join(program, "history.json"), "w", encoding="utf-8") as f:
        json.dump(history_entries(HISTORY_ENTRIES), f, ensure_ascii=False, indent=1)
    return os.path.join(program, "tolvane")


def blank_page(work):
    blank = os.path.join(work, "blank.html")
    with open(blank, "w", encoding="utf-8") as f:
        f.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title></title></head>"
                "<body></body></html>\n")
    return blank


def children_of():
    """ppid -> [pid] for every process now."""
    table = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        table.setdefault(ppid, []).append(int(entry))
    return table


def process_tree(root):
    table = children_of()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(table.get(pid, []))
    return tree


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def pss_kib(pid, fields=("Pss",)):
    """The sum of the named smaps_rollup fields, in KiB."""
    found = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in fields:
                found[name] = int(rest.split()[0])
    if len(found) != len(fields):
        raise RuntimeError(f"no {fields} for {pid}")
    return sum(found.values())


# Anonymous and shared-memory pages: the heaps, the page's document and script, the buffers the
# processes share among themselves. Unlike file pages (libraries, fonts), which PSS divides among
# every process on the machine that maps them, these do not move with what else runs there.
OWN_FIELDS = ("Pss_Anon", "Pss_Shmem")


class Probed:
    """One run of a program with the page probe preloaded; reads the probe's events."""

    def __init__(self, argv, probe, items, log):
        read_end, write_end = os.pipe()
        env = dict(os.environ, LD_PRELOAD=probe, PAGE_PROBE_FD=str(write_end),
                   PAGE_PROBE_ITEMS=str(items))
        self.start_ns = time.monotonic_ns()
        self.proc = subprocess.Popen(argv, env=env, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                     stdout=log, stderr=log)
        os.close(write_end)
        # Read with os.read and split here: a buffered reader may take two events in one read and
        # keep the second where select() does not see it.
        self.fd = read_end
        self.unread = b""
        self.events = {}

    def wait_for(self, name, limit=60.0):
        deadline = time.monotonic() + limit
        while name not in self.events:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                raise RuntimeError(f"no {name} within {limit} s (seen: {sorted(self.events)})")
            chunk = os.read(self.fd, 4096)
            if not chunk:
                raise RuntimeError(f"program ended before {name} (status {self.proc.wait()})")
            self.take(chunk)
        return (self.events[name] - self.start_ns) / 1e9

    def take(self, chunk):
        """Notes every whole line of the probe's output; a partial one waits for its end."""
        *lines, self.unread = (self.unread + chunk).split(b"\n")
        for line in lines:
            event, ns = line.decode().split()
            self.events.setdefault(event, int(ns))

    def stop(self):
        """Ends the program and the WebKit processes it started, each by its own id."""
        tree = process_tree(self.proc.pid)
        for pid in tree:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        deadline = time.monotonic() + 5
        for pid in tree[1:]:
            while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
                time.sleep(0.01)
            if os.path.exists(f"/proc/{pid}"):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        os.close(self.fd)


def summary(samples):
    return {"median": statistics.median(samples), "min": min(samples), "max": max(samples),
            "samples": samples}


def startup(tolvane, floor_argv, probe, runs, log, before=None):
    """With before (tolvane with another page), that one is measured in the same rounds."""
    floor_finished, floor_painted, ours_rendered, ours_finished = [], [], [], []
    before_rendered = []
    # One of each first, not counted: the first start after a build reads everything from disk.
    for i in range(runs + 1):
        floor = Probed(floor_argv, probe, 0, log)
        finished = floor.wait_for("load-finished")
        painted = floor.wait_for("load-painted")
        floor.stop()
        ours = Probed([tolvane], probe, HISTORY_ENTRIES, log)
        rendered = ours.wait_for("history-rendered")
        loaded = ours.wait_for("load-finished")
        ours.stop()
        if before is not None:
            other = Probed([before], probe, HISTORY_ENTRIES, log)
            other_rendered = other.wait_for("history-rendered")
            other.stop()
        if i > 0:
            floor_finished.append(finished)
            floor_painted.append(painted)
            ours_rendered.append(rendered)
            ours_finished.append(loaded)
            if before is not None:
                before_rendered.append(other_rendered)
    f, fp = statistics.median(floor_finished), statistics.median(floor_painted)
    o = statistics.median(ours_rendered)
    result = {"figure": "startup", "runs": runs, "floor_cache_model": CACHE_MODEL,
              "floor_load_finished_s": summary(floor_finished),
              "floor_load_painted_s": summary(floor_painted),
              "tolvane_history_rendered_s": summary(ours_rendered),
              "tolvane_load_finished_s": summary(ours_finished),
              "ratio": o / f, "ratio_painted_to_painted": o / fp}
    if before is not None:
        result["before_page_history_rendered_s"] = summary(before_rendered)
        result["before_page_ratio"] = statistics.median(before_rendered) / f
    return result


def idle_pss(argv, probe, items, event, settle, log):
    """Summed PSS and its anonymous and shared-memory part (MiB), and the parts per process."""
    run = Probed(argv, probe, items, log)
    try:
        run.wait_for(event)
        time.sleep(settle)
        parts, own = {}, 0
        for pid in process_tree(run.proc.pid):
            try:
                parts[f"{process_name(pid)}[{pid}]"] = pss_kib(pid)
                own += pss_kib(pid, OWN_FIELDS)
            except (OSError, RuntimeError):
                pass
        return sum(parts.values()) / 1024.0, own / 1024.0, parts
    finally:
        run.stop()


def memory(tolvane, floor_argv, default_floor_argv, probe, runs, settle, log, before=None):
    """The ratio is against the floor with tolvane's cache model; the floor with WebKit's default
    one is measured beside it, as earlier figures were taken against that. Each round measures
    them one after the other, so the ratio of a round's pair is given too. With before (tolvane
    with another page), that one is measured in the same rounds."""
    programs = {"floor": (floor_argv, 0, "load-painted"),
                "tolvane": ([tolvane], HISTORY_ENTRIES, "history-rendered"),
                "default_model_floor": (default_floor_argv, 0, "load-painted")}
    if before is not None:
        programs["before_page"] = ([before], HISTORY_ENTRIES, "history-rendered")
    pss = {name: [] for name in programs}
    own = {name: [] for name in programs}
    last_parts = {}
    for _ in range(runs):
        for name, (argv, items, event) in programs.items():
            total, own_part, last_parts[name] = idle_pss(argv, probe, items, event, settle, log)
            pss[name].append(total)
            own[name].append(own_part)

    def median(values):
        return statistics.median(values)

    def paired(name, table):
        return median([o / f for o, f in zip(table[name], table["floor"])])

    result = {"figure": "memory", "runs": runs, "settle_s": settle,
              "floor_cache_model": CACHE_MODEL,
              "floor_pss_mib": summary(pss["floor"]), "tolvane_pss_mib": summary(pss["tolvane"]),
              "default_model_floor_pss_mib": summary(pss["default_model_floor"]),
              "floor_own_mib": summary(own["floor"]), "tolvane_own_mib": summary(own["tolvane"]),
              "last_parts_kib": last_parts,
              "ratio": median(pss["tolvane"]) / median(pss["floor"]),
              "paired_ratio": paired("tolvane", pss),
              "own_ratio": median(own["tolvane"]) / median(own["floor"]),
              "ratio_to_default_model_floor":
                  median(pss["tolvane"]) / median(pss["default_model_floor"])}
    if before is not None:
        result["before_page_pss_mib"] = summary(pss["before_page"])
        result["before_page_own_mib"] = summary(own["before_page"])
        result["before_page_ratio"] = median(pss["before_page"]) / median(pss["floor"])
        result["before_page_paired_ratio"] = paired("before_page", pss)
        result["before_page_own_ratio"] = median(own["before_page"]) / median(own["floor"])
    return result


def flood_fake(work, lines, times):
    wrapper = os.path.join(work, "flood-yt-dlp")
    fake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "flood_ytdlp.py")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\nexec python3 "{fake}" {lines} "{times}" "$@"\n')
    os.chmod(wrapper, 0o755)
    return wrapper


def read_times(path):
    with open(path) as f:
        first, last = f.read().split()
    return int(first), int(last)


def flood(build, work, runs, lines, log):
    """The fake's output through the worker into the page, against the same output into cat."""
    floor_s, ours_s, reached_s, worst_call_ms, worst_after_ms, checks = [], [], [], [], [], []
    for i in range(runs):
        times = os.path.join(work, f"floor-times-{i}")
        fake = flood_fake(work, lines, times)
        cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL)
        subprocess.run([fake, "-o", os.path.join(work, "%(title)s.%(ext)s"), "x"],
                       stdout=cat.stdin, check=True)
        cat.stdin.close()
        cat.wait()
        first, last = read_times(times)
        floor_s.append((last - first) / 1e9)

        run_dir = os.path.join(work, f"flood-{i}")
        os.makedirs(run_dir)
        times = os.path.join(run_dir, "times")
        fake = flood_fake(run_dir, lines, times)
        done = subprocess.run([os.path.join(build, "bench", "worker_figures"), "flood",
                               os.path.join(build, "ui.html"), fake, run_dir, str(lines)],
                              stdout=subprocess.PIPE, stderr=log, check=True, timeout=600)
        result = json.loads(done.stdout)
        first, last = read_times(times)
        ours_s.append((result["shown_ns"] - first) / 1e9)
        reached, shown = result["reached_ns"], result["shown_ns"]
        during = [c for c in result["page_calls"] if first <= c["sent"] <= reached]
        after = [c for c in result["page_calls"] if reached < c["sent"] <= shown + 500_000_000]
        worst_call_ms.append(max((c["answered"] - c["sent"]) / 1e6 for c in during))
        worst_after_ms.append(max(((c["answered"] - c["sent"]) / 1e6 for c in after), default=0.0))
        reached_s.append((reached - first) / 1e9)
        state = result["page_state"]
        # The page may get fewer reports than lines (a newer one takes an unsent older one's
        # place), but never one older than the last, and always the last.
        checks.append({"reports_in_page": state["count"], "last_report": state["last"],
                       "went_backwards": state["disorder"], "setProgress_calls": state["calls"],
                       "final_phase": result["final_phase"], "reports_sent": result["reports"],
                       "page_calls_during_flood": len(during),
                       "fake_write_s": (last - first) / 1e9})
    return {"figure": "flood", "runs": runs, "lines": lines,
            "floor_cat_s": summary(floor_s), "tolvane_first_line_to_shown_s": summary(ours_s),
            "tolvane_first_line_to_reached_s": summary(reached_s),
            "worst_page_call_during_ms": summary(worst_call_ms),
            "worst_page_call_after_ms": summary(worst_after_ms),
            "checks": checks,
            "ratio": statistics.median(ours_s) / statistics.median(floor_s)}


def paced_fake(work, rate):
    wrapper = os.path.join(work, f"paced-yt-dlp-{rate}")
    fake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paced_ytdlp.py")
    with open(wrapper, "w") as f:
        f.write(f'#!/bin/sh\nexec python3 "{fake}" {rate} "$@"\n')
    os.chmod(wrapper, 0o755)
    return wrapper


def cpu(build, work, runs, seconds, log, before=None):
    """Cores taken by the UI process and the WebKit processes with 1, 3 and 8 downloads at once,
    each reporting 20 times a second, and with rows that only wait (no reports); with before,
    the same with the older page, alternating in each round."""
    pages = [("tolvane", os.path.join(build, "ui.html"))]
    if before is not None:
        pages.append(("before_page", before))
    cases = [(count, 20) for count in (1, 3, 8)] + [(1, 0), (8, 0)]
    samples = {}
    for i in range(runs):
        for count, rate in cases:
            for name, page in (pages if i % 2 == 0 else pages[::-1]):
                run_dir = os.path.join(work, f"cpu-{name}-{count}-{rate}-{i}")
                os.makedirs(run_dir)
                done = subprocess.run([os.path.join(build, "bench", "worker_figures"), "cpu", page,
                                       paced_fake(run_dir, rate), run_dir, str(count),
                                       str(seconds)],
                                      stdout=subprocess.PIPE, stderr=log, check=True, timeout=600)
                result = json.loads(done.stdout)
                key = f"{name} {count} at {rate}/s"
                samples.setdefault(key, []).append(result)
    out = {"figure": "cpu", "runs": runs, "seconds": seconds, "cases": {}}
    for key, results in samples.items():
        ui = [r["ui_cores"] for r in results]
        web = [r["web_cores"] for r in results]
        both = [r["ui_cores"] + r["web_cores"] for r in results]
        out["cases"][key] = {"ui_cores": summary(ui), "web_cores": summary(web),
                             "both_cores": summary(both),
                             "all_running": all(r["all_running"] for r in results)}
    return out


class DashServer:
    """tests/fixtures/dash_server.py on a loopback port; stops when its standard input closes."""

    def __init__(self, media, delay, chunk, log):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures",
                              "dash_server.py")
        self.proc = subprocess.Popen([sys.executable, script, media, "--delay", str(delay),
                                      "--chunk", str(chunk)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log)
        self.url = self.proc.stdout.readline().decode().strip()
        if not self.url:
            raise RuntimeError("the DASH server did not start")

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def the_file(folder):
    files = [f for f in os.listdir(folder) if f.endswith(".mp4")]
    if len(files) != 1:
        raise RuntimeError(f"expected one MP4 in {folder}, found {os.listdir(folder)}")
    return files[0]


def alone_run(command, log):
    """Runs yt-dlp alone to its end; answers when its first percentage of the bytes came."""
    proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log)
    first = None
    for line in proc.stdout:
        if first is None and line.startswith(b"[download]") and b"% of" in line:
            first = time.monotonic_ns()
    if proc.wait(timeout=300) != 0 or first is None:
        raise RuntimeError("yt-dlp alone failed or showed no progress")
    return first


def download(build, work, runs, delay, chunk, log):
    """The real yt-dlp through the worker (video mode) against the same command on its own."""
    ytdlp = shutil.which("yt-dlp") or "/usr/bin/yt-dlp"
    figures = os.path.join(build, "bench", "worker_figures")
    server = DashServer(os.path.join(work, "media"), delay, chunk, log)
    alone_s, phase_s, probe_s, whole_s = [], [], [], []
    alone_first_s, to_file_s, to_first_s = [], [], []
    try:
        for i in range(runs + 1):  # the first pair warms the caches and is not counted
            pair = []
            # Alternate which goes first, so that a drift in the machine's load hits both.
            for which in (("alone", "worker") if i % 2 == 0 else ("worker", "alone")):
                folder = os.path.join(work, f"{which}-{i}")
                os.makedirs(folder)
                if which == "alone":
                    out = os.path.join(folder, "out")
                    command = json.loads(subprocess.run([figures, "command", ytdlp, out, server.url],
                                                        stdout=subprocess.PIPE, check=True).stdout)
                    began = time.monotonic_ns()
                    first = alone_run(command, log)
                    pair.append(("alone", (time.monotonic_ns() - began) / 1e9))
                    pair.append(("alone_first", (first - began) / 1e9))
                    the_file(out)
                else:
                    done = subprocess.run([figures, "download", os.path.join(build, "ui.html"), ytdlp,
                                           folder, server.url],
                                          stdout=subprocess.PIPE, stderr=log, check=True, timeout=600)
                    marks = json.loads(done.stdout)["marks"]
                    if "❌" in marks or "✅ 下载完成" not in marks:
                        raise RuntimeError(f"the worker's download failed: {marks}")
                    the_file(os.path.join(folder, "out"))
                    pair.append(("phase", (marks["✅ 验证文件"] - marks["正在调用 yt-dlp 下载"]) / 1e9))
                    pair.append(("probe", (marks["📺 已找到"] - marks["🔍 正在解析视频信息"]) / 1e9))
                    pair.append(("whole", (marks["✅ 下载完成"] - marks["🔍 正在解析视频信息"]) / 1e9))
                    # From the start (the click's worker) to the file in the history, and to the
                    # first percentage of the bytes.
                    started = json.loads(done.stdout)["started_ns"]
                    pair.append(("to_file", (marks["addItem("] - started) / 1e9))
                    pair.append(("to_first", (marks["byte progress"] - started) / 1e9))
            if i > 0:
                values = dict(pair)
                alone_first_s.append(values["alone_first"])
                to_file_s.append(values["to_file"])
                to_first_s.append(values["to_first"])
                alone_s.append(values["alone"])
                phase_s.append(values["phase"])
                probe_s.append(values["probe"])
                whole_s.append(values["whole"])
    finally:
        server.stop()
    return {"figure": "download", "runs": runs, "server_delay_s": delay, "server_chunk_bytes": chunk,
            "alone_s": summary(alone_s), "worker_download_phase_s": summary(phase_s),
            "worker_probe_s": summary(probe_s), "worker_whole_s": summary(whole_s),
            "alone_first_progress_s": summary(alone_first_s),
            "click_to_file_s": summary(to_file_s), "click_to_first_progress_s": summary(to_first_s),
            "click_to_file_ratio": statistics.median(to_file_s) / statistics.median(alone_s),
            "click_to_first_progress_ratio":
                statistics.median(to_first_s) / statistics.median(alone_first_s),
            "ratio": statistics.median(phase_s) / statistics.median(alone_s),
            "paired_ratios": [p / a for p, a in zip(phase_s, alone_s)]}


def finish(build, work, runs, entries, log):
    """Finishes with that many entries in the history, one after the other."""
    folder = os.path.join(work, "finish")
    os.makedirs(folder)
    history = os.path.join(folder, "history.json")
    with open(history, "w", encoding="utf-8") as f:
        json.dump(history_entries(entries), f, ensure_ascii=False, indent=1)
    done = subprocess.run([os.path.join(build, "bench", "worker_figures"), "finish",
                           os.path.join(build, "ui.html"), history, str(runs)],
                          stdout=subprocess.PIPE, stderr=log, check=True, timeout=600)
    out = json.loads(done.stdout)
    # The first finish is the page's first change of a list it has just drawn: counted apart.
    page = out["page"]
    return {"figure": "finish", "entries": entries, "runs": runs,
            "entries_shown_after": out["entries_shown"],
            "page_call_ms": summary([p["call_ms"] for p in page[1:]]),
            "page_to_frame_ms": summary([p["to_frame_ms"] for p in page[1:]]),
            "first_page_call_ms": page[0]["call_ms"],
            "host_finish_on_disk_ms": summary(out["host_finish_ms"][1:])}


def main():
    global HISTORY_ENTRIES
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("figure",
                        choices=["startup", "memory", "flood", "download", "cpu", "finish"])
    parser.add_argument("--entries", type=int, default=HISTORY_ENTRIES,
                        help="history entries beside the program for startup and memory")
    parser.add_argument("--seconds", type=float, default=10.0, help="span of the cpu figure")
    parser.add_argument("--delay", type=float, default=0.03,
                        help="download: the server's pause after each --chunk bytes")
    parser.add_argument("--chunk", type=int, default=1024)
    parser.add_argument("--lines", type=int, default=200000)
    parser.add_argument("--runs", type=int, default=0)
    parser.add_argument("--settle", type=float, default=4.0)
    parser.add_argument("--log", default=os.devnull, help="where the programs' output goes")
    parser.add_argument("--before-page",
                        help="startup, memory: also measure tolvane showing this page (an "
                             "earlier ui.html) in the same rounds")
    parser.add_argument("--before-build",
                        help="startup, memory: also measure the tolvane (and page) of this other "
                             "build folder, an earlier commit's, in the same rounds")
    a = parser.parse_args()
    HISTORY_ENTRIES = a.entries
    build = os.path.abspath(a.build)
    probe = os.path.join(build, "bench", "libpage_probe.so")
    with tempfile.TemporaryDirectory(prefix="tolvane-bench-") as work, open(a.log, "ab") as log:
        tolvane, blank = stage(build, work), blank_page(work)
        before = None
        if a.before_page and a.figure in ("startup", "memory"):
            before = stage(build, work, os.path.abspath(a.before_page), "program-before")
        elif a.before_build and a.figure in ("startup", "memory"):
            before = stage(os.path.abspath(a.before_build), work, None, "program-before")
        floor = os.path.join(build, "bench", "floor_window")
        floor_argv = [floor, f"--cache-model={CACHE_MODEL}", blank]
        if a.figure == "startup":
            result = startup(tolvane, floor_argv, probe, a.runs or 15, log, before)
        elif a.figure == "download":
            result = download(build, work, a.runs or 5, a.delay, a.chunk, log)
        elif a.figure == "finish":
            result = finish(build, work, a.runs or 10, a.entries, log)
        elif a.figure == "flood":
            result = flood(build, work, a.runs or 5, a.lines, log)
        elif a.figure == "cpu":
            result = cpu(build, work, a.runs or 3, a.seconds, log,
                         os.path.abspath(a.before_page) if a.before_page else None)
        else:
            result = memory(tolvane, floor_argv, [floor, "--cache-model=default", blank], probe,
                            a.runs or 5, a.settle, log, before)
    json.dump(result, sys.stdout, ensure_ascii=False, indent=1)
    print()


if __name__ == "__main__":
    main()
