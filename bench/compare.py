#!/usr/bin/python3
"""Runs the library, its floors and the tools a user would pick instead on the
same inputs in one run, and prints the ratios as Markdown tables.

Called by bench/compare.sh, which builds and installs what this needs.
Usage: compare.py BUILD_DIR MEDIA_DIR PEERS_DIR [TABLE ...]
(TABLE: the name of one table's function, such as first_scan_table)
"""
import contextlib
import json
import math
import os
import re
import statistics
import subprocess
import sys
import time

build, media, peers = sys.argv[1:4]
root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
modules = os.path.join(peers, "node_modules")
podcastfeed = os.path.join(build, "podcastfeed")

# Every file with the length its synthetic source had, in seconds.
TRUE_LENGTH = {
    "tests/data/cbr128_44k.mp3": 3, "tests/data/vbr_xing.mp3": 3, "tests/data/mpeg2_22k.mp3": 3,
    "tests/data/id3v23.mp3": 3, "tests/data/id3v24.mp3": 3, "tests/data/id3v1.mp3": 3,
    "tests/data/aac_moov_end.m4a": 3, "tests/data/aac_faststart.m4a": 3, "tests/data/h264_aac.mp4": 2,
    "tests/data/sample.mov": 2, "tests/data/pcm16_stereo_44k.wav": 1, "tests/data/list_chunk.wav": 2,
    "tests/data/u8_mono.wav": 2,
    "examples/media/The Band - Opening Theme (Official Audio).mp3": 4,
    "examples/media/Episode 02 - Rain on the Roof [x7Kq9Lm2Pw0].m4a": 3,
    "examples/media/Episode 03 - Night Walk (LIVE) -.mp3": 3,
    "MEDIA/hour_cbr128.mp3": 3600, "MEDIA/hour_aac64.m4a": 3600, "MEDIA/joined_vbr.mp3": 120,
    "MEDIA/cut_cbr.mp3": 30,
}


def path_of(name):
    return os.path.join(media, name[6:]) if name.startswith("MEDIA/") else os.path.join(root, name)


def run(cmd):
    return subprocess.run(cmd, capture_output=True, text=True, check=False).stdout.strip()


def median_run(cmd, runs, before=None, check=False):
    """The median wall time of `runs` runs of the whole process `cmd`, calling `before` ahead of each."""
    times = []
    for _ in range(runs):
        if before:
            before()
        t0 = time.perf_counter()
        subprocess.run(cmd, capture_output=True, check=check)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def ours(f):
    out = json.loads(run([podcastfeed, "probe", f]))
    return out.get("duration_s")


def ffprobe(f):
    return run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", f])


def mediainfo(f):
    ms = run(["mediainfo", "--Inform=General;%Duration%", f])
    return float(ms) / 1000 if ms else ""


def mutagen(f):
    return run(["/usr/bin/python3", "-c",
                "import sys, mutagen; m = mutagen.File(sys.argv[1])\n"
                "print(m.info.length if m is not None else '')", f])


def music_metadata(f):
    return run(["node", os.path.join(root, "bench", "peers", "probe_mm.mjs"), modules, f])


TOOLS = [("podcastfeed probe", ours), ("ffprobe", ffprobe), ("mediainfo", mediainfo), ("mutagen", mutagen),
         ("music-metadata (duration scan)", music_metadata)]


def fmt(v):
    try:
        return f"{float(v):.2f}"
    except (TypeError, ValueError):
        return "-"


def one_process_table(files):
    """The same files, each tool in one process over all of them (ffprobe reads one file a run)."""
    paths = [path_of(f) for f in files]
    loop = ("import sys, mutagen\nfor f in sys.argv[1:]:\n    m = mutagen.File(f)\n"
            "    print(m.info.length if m is not None else '')")
    cmds = [
        ("podcastfeed probe", [podcastfeed, "probe"] + paths),
        ("podcastfeed probe, without hour_cbr128.mp3", [podcastfeed, "probe"] + [p for p in paths if "hour_cbr" not in p]),
        ("dd of hour_cbr128.mp3 alone, 1 MiB blocks (its read() floor)",
         ["dd", "if=" + path_of("MEDIA/hour_cbr128.mp3"), "of=/dev/null", "bs=1M", "status=none"]),
        ("mediainfo", ["mediainfo", "--Inform=General;%Duration%\\n"] + paths),
        ("mutagen", ["/usr/bin/python3", "-c", loop] + paths),
    ]
    times = {name: median_run(cmd, 7) for name, cmd in cmds}
    base = times["podcastfeed probe"]
    print(f"\n### The same {len(files)} files, each tool in one process over all of them (median of 7)\n")
    print("| Tool | Total | Ratio to podcastfeed |\n|---|---|---|")
    for name, _ in cmds:
        print(f"| {name} | {times[name] * 1000:.1f} ms | {times[name] / base:.2f}x |")


def probe_table():
    files = list(TRUE_LENGTH)
    times, lengths = {}, {}
    for name, tool in TOOLS:
        runs = []
        for _ in range(3):
            t0 = time.perf_counter()
            got = {f: tool(path_of(f)) for f in files}
            runs.append(time.perf_counter() - t0)
        times[name] = statistics.median(runs)
        lengths[name] = got
    base = times["podcastfeed probe"]
    print(f"### Probing {len(files)} real-encoder files, one process per file (median of 3 passes)\n")
    print("| Tool | Total | Ratio to podcastfeed |\n|---|---|---|")
    for name, _ in TOOLS:
        print(f"| {name} | {times[name] * 1000:.0f} ms | {times[name] / base:.1f}x |")
    one_process_table(files)
    print("\n### Durations read, against each file's true length (seconds)\n")
    print("| File | True | " + " | ".join(n for n, _ in TOOLS) + " |")
    print("|---|---|" + "---|" * len(TOOLS))
    for f in files:
        print(f"| {os.path.basename(f)} | {TRUE_LENGTH[f]} | " +
              " | ".join(fmt(lengths[n][f]) for n, _ in TOOLS) + " |")
    print()


def bench(program, filt):
    out = run([os.path.join(build, "bench", program), f"--benchmark_filter={filt}", "--benchmark_repetitions=5",
               "--benchmark_report_aggregates_only=true", "--benchmark_format=json"])
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            ms = b["real_time"] * {"ns": 1e-6, "us": 1e-3, "ms": 1.0}[b["time_unit"]]
            rows[b["run_name"]] = (ms, b)
    return rows


def ratio_table():
    feed = bench("bench_feed", ".")
    scan = bench("bench_scan", "ListAndStat|Rescan|StatOpenReadEach|FreshScanSmall|AfterScan|ScannedDocument")
    pairs = [
        ("MP3 walk, 60 min (BM_ProbeLongMp3)", feed, "BM_ProbeLongMp3", "read() of the file (BM_ReadLongMp3Once)",
         "BM_ReadLongMp3Once", "0.6x mapped, 1.1x copying"),
        ("one byte per page of the file mapped (BM_TouchLongMp3Pages)", feed, "BM_TouchLongMp3Pages",
         "read() of the file (BM_ReadLongMp3Once)", "BM_ReadLongMp3Once", "-"),
        ("M4A probe (BM_ProbeM4a)", feed, "BM_ProbeM4a", "stat+open+64-byte read+close", "BM_StatOpenRead64", 2),
        ("MP4 probe (BM_ProbeMp4)", feed, "BM_ProbeMp4", "stat+open+64-byte read+close", "BM_StatOpenRead64", 2),
        ("WAV probe (BM_ProbeWav)", feed, "BM_ProbeWav", "stat+open+64-byte read+close", "BM_StatOpenRead64", 2),
        ("feed_generate, 4096 items, first call", feed, "BM_GenerateFirstCall", "memcpy of the document",
         "BM_MemcpyDocument", 6),
        ("feed_generate, 4096 items, buffer grown", feed, "BM_GenerateFullTable", "memcpy of the document",
         "BM_MemcpyDocument", 6),
        ("feed_validate, 4096 items", feed, "BM_ValidateFullTable", "memchr pass over the document",
         "BM_MemchrDocument", 3),
        ("feed_diff, 4096 items", feed, "BM_DiffFullTable", "memchr pass over the document", "BM_MemchrDocument", 3),
        ("4096 feed_episode_add", feed, "BM_Add4096", "parsing the 4096 JSON texts", "BM_Parse4096", 4),
        ("4096 feed_episode_add", feed, "BM_Add4096", "parsing them and one stat of each file", "BM_ParseAndStat4096",
         "-"),
        ("rescan of 4096 files, cache", scan, "BM_RescanWithCache", "listing and stat of the folder",
         "BM_ListAndStat", 3),
        ("fresh scan of 4096 small files", scan, "BM_FreshScanSmallFiles", "stat+open+64-byte read+close each",
         "BM_StatOpenReadEach", 2),
        ("feed_generate after that scan (BM_GenerateAfterScan/0)", scan, "BM_GenerateAfterScan/0",
         "a stat of each file and a memcpy of the document", "BM_StatsAndMemcpyOfScannedDocument/1/0", 1.5),
        ("feed_generate after that scan, status kept (BM_GenerateAfterScan/1)", scan, "BM_GenerateAfterScan/1",
         "a memcpy of the document (no stat to make)", "BM_StatsAndMemcpyOfScannedDocument/0/0", "-"),
        ("feed_validate after that scan (BM_ValidateAfterScan/0)", scan, "BM_ValidateAfterScan/0",
         "a stat of each file, a memcpy and a memchr pass", "BM_StatsAndMemcpyOfScannedDocument/1/1", 1.2),
        ("feed_validate after that scan, status kept (BM_ValidateAfterScan/1)", scan, "BM_ValidateAfterScan/1",
         "a memcpy and a memchr pass (no stat to make)", "BM_StatsAndMemcpyOfScannedDocument/0/1", "-"),
    ]
    print("### In process, beside each floor (medians of 5)\n")
    print("| Operation | Time | Floor | Floor time | Ratio | Target |\n|---|---|---|---|---|---|")
    for what, rows, ours_name, floor, floor_name, target in pairs:
        o, f = rows[ours_name][0], rows[floor_name][0]
        goal = target if isinstance(target, str) else f"{target}x"
        print(f"| {what} | {o:.3f} ms | {floor} | {f:.3f} ms | {o / f:.2f}x | {goal} |")
    pair = feed.get("BM_Mp3WalkBesideRead/manual_time")
    if pair is not None:
        print(f"| MP3 walk and read() in turn, the median of the pairs' ratios (BM_Mp3WalkBesideRead) | {pair[0]:.3f} ms "
              f"| read() of the file, right after each walk | - | {pair[1]['walk_over_read']:.2f}x | 1.1x copying |")
    # Generation and validation after the scan, each beside its floor pair by pair, as the walk above.
    for arg, what, floor, target in ((0, "feed_generate", "a stat of each file and a memcpy of the document", "1.5x"),
                                     (1, "feed_validate", "a stat of each file, a memcpy and a memchr pass", "1.2x")):
        got = scan.get(f"BM_AfterScanBesideFloor/{arg}/manual_time")
        if got is not None:
            print(f"| {what} after that scan and its floor in turn, the median of the pairs' ratios "
                  f"(BM_AfterScanBesideFloor/{arg}) | {got[0]:.3f} ms | {floor}, right after each | - | "
                  f"{got[1]['over_floor']:.2f}x | {target} |")
    rss = feed["BM_Add4096"][1].get("max_rss_MB")
    if rss is not None:
        print(f"\nPeak resident memory of bench_feed after its runs: {rss:.0f} MB.")
    return feed


def writer_table(feed):
    peers_out = json.loads(run(["node", os.path.join(root, "bench", "peers", "write_feed.mjs"), modules]))
    ours_ms = feed["BM_GenerateFullTable"][0]
    print("\n### Writing a feed of 4096 items, generation only, in process\n")
    print("| Writer | Time | Bytes | Ratio to feed_generate |\n|---|---|---|---|")
    print(f"| feed_generate | {ours_ms:.2f} ms | {int(feed['BM_GenerateFullTable'][1]['bytes'])} | 1x |")
    for name in ("podcast", "feed"):
        r = peers_out[name]
        print(f"| npm {name} | {r['ms']:.1f} ms | {r['bytes']} | {r['ms'] / ours_ms:.0f}x |")


def memory_table():
    print("\n### Resident memory above a bare host (bench_memory, one process)\n")
    print("| After | Resident | Peak |\n|---|---|---|")
    for line in run([os.path.join(build, "bench", "bench_memory")]).splitlines():
        r = json.loads(line)
        print(f"| {r['step']} | {r['rss_kB'] / 1024:.1f} MB | {r['peak_kB'] / 1024:.1f} MB |")


def sort_table():
    out = run([os.path.join(build, "bench", "bench_scan"), "--benchmark_filter=SortListing",
               "--benchmark_format=json"])
    rows = json.loads(out)["benchmarks"]
    print("\n### The scan's sort of its listing (BM_SortListing)\n")
    print("| Entries | Time | Time / (n log2 n) |\n|---|---|---|")
    for b in rows:
        if b.get("run_type") == "iteration":
            n = int(b["run_name"].split("/")[1])
            us = b["real_time"] * {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b["time_unit"]]
            print(f"| {n} | {us:.1f} us | {us * 1000 / (n * math.log2(n)):.2f} ns |")
    fit = {b["aggregate_name"]: b for b in rows if b.get("aggregate_name") in ("BigO", "RMS")}
    if "BigO" in fit and "RMS" in fit:
        print(f"\nGoogle Benchmark's fit: {fit['BigO']['real_coefficient']:.1f} ns x {fit['BigO']['big_o']}, "
              f"RMS error {fit['RMS']['rms'] * 100:.0f} %.")


def decoded_length(f):
    """The truth: the samples a full ffmpeg decode gives, over the rate."""
    rate = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries", "stream=sample_rate",
                "-of", "default=nw=1:nk=1", f])
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", f, "-map", "0:a:0", "-ac", "1", "-f", "s16le",
                          "-acodec", "pcm_s16le", "-"], capture_output=True, check=False).stdout
    return len(out) / 2 / int(rate) if rate and out else None


def whole(v):
    try:
        return math.floor(float(v))
    except (TypeError, ValueError):
        return None


def error_table():
    """Every corpus file's length as each tool reads it, against the decode."""
    names = sorted(n for n in os.listdir(os.path.join(root, "tests", "data"))
                   if n.endswith((".mp3", ".m4a", ".mp4", ".mov", ".wav")))
    files = [os.path.join(root, "tests", "data", n) for n in names]
    files += [os.path.join(media, n) for n in ("hour_cbr128.mp3", "hour_info128.mp3", "hour_aac64.m4a",
                                               "joined_vbr.mp3", "cut_cbr.mp3")]
    tools = [("podcastfeed", ours), ("ffprobe", ffprobe), ("mediainfo", mediainfo), ("mutagen", mutagen)]
    print("\n### Lengths against a full decode (seconds; the error in whole seconds, as a feed writes them)\n")
    print("The truth is the sample count of a full ffmpeg decode over the rate. Each tool's reading is "
          "followed by its error after both are cut to the whole second; the last column says whether "
          "ours is no larger than every other tool's.\n")
    print("| File | Truth | " + " | ".join(n for n, _ in tools) + " | ours no larger |")
    print("|---|---|" + "---|" * len(tools) + "---|")
    worse = 0
    for f in files:
        truth = decoded_length(f)
        if truth is None:
            continue
        cells, errors = [], {}
        for name, tool in tools:
            v = tool(f)
            w = whole(v)
            errors[name] = abs(w - math.floor(truth)) if w is not None else math.inf
            cells.append(f"{fmt(v)} ({errors[name] if w is not None else 'none'})")
        ok = all(errors["podcastfeed"] <= e for n, e in errors.items() if n != "podcastfeed")
        worse += 0 if ok else 1
        print(f"| {os.path.basename(f)} | {truth:.3f} | " + " | ".join(cells) + f" | {'yes' if ok else 'NO'} |")
    print(f"\nRows where another tool is closer: {worse}.")


def evict(paths):
    """Drops the files from the page cache; returns the bytes still cached."""
    subprocess.run(["sync"], check=False)
    for p in paths:
        fd = os.open(p, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
    out = run(["fincore", "--bytes", "--noheadings", "--output", "RES"] + paths)
    return sum(int(x) for x in out.split())


def first_scan_table():
    """A first scan of 100 hour-long MP3s, cold and warm, beside a header read of each."""
    folder = os.path.join(media, "hundred")
    paths = sorted(os.path.join(folder, n) for n in os.listdir(folder))
    total = sum(os.path.getsize(p) for p in paths)
    cmds = [
        ("header floor: stat, open, one 64 KiB read, close per file", [os.path.join(build, "bench", "header_floor"),
                                                                        folder]),
        ("podcastfeed stats (tolerant, the command's reading), no cache", [podcastfeed, "stats", folder,
                                                                          "--no-cache"]),
        ("podcastfeed --version (the command's bare start)", [podcastfeed, "--version"]),
        ("library scan, tolerant (scan_folder)", [os.path.join(build, "bench", "scan_folder"), folder, "tolerant"]),
        ("library scan, strict (scan_folder)", [os.path.join(build, "bench", "scan_folder"), folder, "strict"]),
    ]
    cold, warm, cached = {}, {}, []
    for name, cmd in cmds:
        cold[name] = median_run(cmd, 3, before=lambda: cached.append(evict(paths)), check=True)
        warm[name] = median_run(cmd, 7, check=True)
    floor = cmds[0][0]
    print(f"\n### First scan of {len(paths)} one-hour MP3s ({total / 1e9:.2f} GB), whole processes\n")
    print("Cold: each file evicted with posix_fadvise(DONTNEED) before each run; fincore found at most "
          f"{max(cached)} bytes of them cached then. Medians of 3 cold and 7 warm runs.\n")
    print("| Command | Cold | Cold / floor | Warm | Warm / floor | Target |\n|---|---|---|---|---|---|")
    targets = {cmds[1][0]: "3x cold, 2x warm", cmds[3][0]: "3x cold, 2x warm"}
    for name, _ in cmds:
        print(f"| {name} | {cold[name] * 1000:.1f} ms | {cold[name] / cold[floor]:.2f}x | {warm[name] * 1000:.1f} ms "
              f"| {warm[name] / warm[floor]:.2f}x | {targets.get(name, '-')} |")


TERMINAL = "--on-a-terminal"  # a command's first word: its standard error goes to a terminal of its own


@contextlib.contextmanager
def on_terminal(cmd):
    """The command's words and where its standard error goes: a fresh pseudo-terminal, as when a user runs
    it, for a command marked TERMINAL (whatever it writes there is left unread: a terminal holds it), else
    a pipe."""
    if cmd[0] != TERMINAL:
        yield cmd, subprocess.PIPE
        return
    leader, follower = os.openpty()
    try:
        yield cmd[1:], follower
    finally:
        os.close(follower)
        os.close(leader)


def timed_in_turn(cmds, runs=21, peak_runs=5):
    """The median wall time of each command over `runs` rounds that run every command once in turn, so that
    the machine's drift over the minutes of a table reaches every row alike, the median of each one's peak
    resident memory in kB over `peak_runs` rounds, which vary by a few hundred kB with the threads' timing
    (from peak_rss, a small parent, since a child of this Python process would keep Python's high-water
    mark), and what each printed in its timed rounds."""
    times = [[] for _ in cmds]
    outs = [[] for _ in cmds]
    for _ in range(runs):
        for k, cmd in enumerate(cmds):
            with on_terminal(cmd) as (argv, err):
                t0 = time.perf_counter()
                out = subprocess.run(argv, stdout=subprocess.PIPE, stderr=err, text=True, errors="replace",
                                     check=False)
                times[k].append(time.perf_counter() - t0)
            outs[k].append(out.stdout)
    peaks = [[] for _ in cmds]
    for _ in range(peak_runs):
        for k, cmd in enumerate(cmds):
            with on_terminal(cmd) as (argv, err):
                out = subprocess.run([os.path.join(build, "bench", "peak_rss")] + argv, stdout=subprocess.PIPE,
                                     stderr=err, text=True)
            peaks[k].append(int(out.stdout.split()[-1]))
    return [(statistics.median(t), statistics.median(p), o) for t, p, o in zip(times, peaks, outs)]


def command_table():
    """The command's path, whole processes over 4096 small files, warm."""
    folder = os.path.join(media, "small4096")
    cache = os.path.join(media, "small4096.probes")
    base = ["--base-url", "https://pod.tarnwick.test/small", "-q"]
    feed = os.path.join(media, "small4096.xml")
    subprocess.run([podcastfeed, "scan", folder, "--cache", cache, "-o", feed, "--force"] + base,
                   capture_output=True, check=False)
    # The feed a republish compares with, and leaves as it is: each round reads it, checks the GUIDs
    # against it and finds the new feed the same.
    again = os.path.join(media, "small4096-again.xml")
    republish = [podcastfeed, "scan", folder, "--cache", cache, "-o", again, "--force"] + base
    subprocess.run(republish, capture_output=True, check=False)
    rows = [
        ("stat of every file (header_floor --stat)", [os.path.join(build, "bench", "header_floor"), "--stat", folder]),
        ("podcastfeed --version (a bare start)", [podcastfeed, "--version"]),
        # On as many threads as the command's default -j, so that the two scans read alike.
        ("library scan in one process, no cache, 8 threads (scan_folder)",
         [os.path.join(build, "bench", "scan_folder"), folder, "tolerant", "8"]),
        ("podcastfeed scan, fresh (no cache)", [podcastfeed, "scan", folder, "--no-cache"] + base),
        # As a user runs it at a terminal: without -q, its messages (and any progress) there.
        ("podcastfeed scan, fresh, its messages on a terminal",
         [TERMINAL, podcastfeed, "scan", folder, "--no-cache"] + base[:-1]),
        ("podcastfeed scan, rescan with its cache", [podcastfeed, "scan", folder, "--cache", cache] + base),
        ("podcastfeed validate, with its cache", [podcastfeed, "validate", folder, "--cache", cache] + base),
        ("podcastfeed diff, with its cache", [podcastfeed, "diff", folder, feed, "--cache", cache] + base),
        ("podcastfeed diff, fresh (no cache)", [podcastfeed, "diff", folder, feed, "--no-cache"] + base),
        ("podcastfeed scan -o, republishing with its cache (the feed unchanged)", republish),
        ("podcastfeed scan -o, republishing fresh (no cache; the feed unchanged)",
         [a if a != cache else "--no-cache" for a in republish if a != "--cache"]),
        # The same first scan on one thread, the command's and the library's: what the command adds beside
        # a scan that reads the files in turn.
        ("library scan in one process, no cache, 1 thread (scan_folder)",
         [os.path.join(build, "bench", "scan_folder"), folder, "tolerant", "1"]),
        ("podcastfeed scan -j 1, fresh (no cache)", [podcastfeed, "scan", folder, "--no-cache", "-j", "1"] + base),
    ]
    got = dict(zip([name for name, _ in rows], timed_in_turn([cmd for _, cmd in rows])))
    floor, start = got[rows[0][0]][0], got[rows[1][0]]
    lib, fresh = got[rows[2][0]][0], got[rows[3][0]][0]
    # The scan call's own time, as scan_folder printed it in each of its rounds: the library's scan in
    # process, without that process's start, its reading of the episodes and its exit.
    took = [re.search(r"the scan took ([0-9.]+) ms", out) for out in got[rows[2][0]][2]]
    alone = statistics.median(float(m.group(1)) for m in took if m) / 1000
    lib1 = got[rows[11][0]][0]
    took1 = [re.search(r"the scan took ([0-9.]+) ms", out) for out in got[rows[11][0]][2]]
    alone1 = statistics.median(float(m.group(1)) for m in took1 if m) / 1000
    print("\n### The command's path over 4096 small files, warm (whole processes, medians of 21 rounds in turn; "
          "peak memory, medians of 5)\n")
    print("| Command | Time | Beside its floor | Peak memory | Above --version |\n|---|---|---|---|---|")
    for name, _ in rows:
        t, rss, _ = got[name]
        if name == rows[5][0]:
            ratio = f"{t / floor:.2f}x the stat of every file (target 3x)"
        elif name == rows[4][0]:
            ratio = f"{t / fresh:.2f}x the fresh scan above"
        elif name == rows[3][0]:
            ratio = (f"{t / (lib + start[0]):.2f}x the library's scan plus a bare start (target 1.2x); "
                     f"{t / (alone + start[0]):.2f}x its scan call alone plus a bare start")
        elif name == rows[12][0]:
            ratio = (f"{t / (lib1 + start[0]):.2f}x the one-thread library's scan plus a bare start; "
                     f"{t / (alone1 + start[0]):.2f}x its scan call alone plus a bare start")
        else:
            ratio = "-"
        print(f"| {name} | {t * 1000:.1f} ms | {ratio} | {rss / 1024:.1f} MB | {(rss - start[1]) / 1024:+.1f} MB |")
        if name == rows[2][0]:
            print(f"| the scan call alone, inside scan_folder (its own clock) | {alone * 1000:.1f} ms | - | - | - |")
        if name == rows[11][0]:
            print(f"| the one-thread scan call alone, inside scan_folder (its own clock) | {alone1 * 1000:.1f} ms "
                  "| - | - | - |")


def jobs_table():
    """A first scan read on threads (-j) beside one reader, cold and warm."""
    small = os.path.join(media, "small4096")
    hundred = os.path.join(media, "hundred")
    rows = [("podcastfeed scan of 4096 small files, no cache", small,
             lambda j: [podcastfeed, "scan", small, "--no-cache", "-q", "-j", str(j)]),
            ("library scan of 100 hour-long MP3s, strict (every byte read)", hundred,
             lambda j: [os.path.join(build, "bench", "scan_folder"), hundred, "strict", str(j)])]
    print("\n### First scans read on threads beside one reader (medians of 3 cold and 5 warm runs)\n")
    print("| Scan | Threads | Cold | Cold / 1 thread | Warm | Warm / 1 thread |\n|---|---|---|---|---|---|")
    for name, folder, cmd in rows:
        paths = [os.path.join(folder, n) for n in os.listdir(folder)]
        base = None
        for j in (1, 2, 4, 8):
            c = median_run(cmd(j), 3, before=lambda: evict(paths), check=True)
            w = median_run(cmd(j), 5, check=True)
            base = base or (c, w)
            print(f"| {name} | {j} | {c * 1000:.0f} ms | {c / base[0]:.2f}x | {w * 1000:.0f} ms | {w / base[1]:.2f}x |")


def wrk(url, headers=()):
    """wrk's requests and bytes per second over 5 s, 2 threads and 50 connections."""
    cmd = ["wrk", "-t2", "-c50", "-d5s"]
    for h in headers:
        cmd += ["-H", h]
    out = run(cmd + [url])
    rps = bps = 0.0
    for line in out.splitlines():
        if line.startswith("Requests/sec:"):
            rps = float(line.split()[1])
        if line.startswith("Transfer/sec:"):
            number = line.split()[1]
            digits = number.rstrip("KMGB")
            bps = float(digits) * {"B": 1, "KB": 2 ** 10, "MB": 2 ** 20, "GB": 2 ** 30}[number[len(digits):]]
    return rps, bps


def serve_table():
    """podcastfeed serve beside nginx serving the same folder statically, on loopback."""
    import shutil
    import tempfile
    folder = os.path.join(media, "serve")
    os.makedirs(folder, exist_ok=True)
    hour = os.path.join(folder, "hour.mp3")
    if not os.path.exists(hour):
        os.link(os.path.join(media, "hour_info128.mp3"), hour)
    ours_port, nginx_port = 18731, 18732
    base = "http://127.0.0.1:%d" % ours_port
    subprocess.run([podcastfeed, "scan", folder, "-o", os.path.join(folder, "feed.xml"), "--base-url", base,
                    "--force", "-q"], capture_output=True, check=True)
    conf_dir = tempfile.mkdtemp()
    conf = os.path.join(conf_dir, "nginx.conf")
    with open(conf, "w") as f:
        f.write("daemon off; worker_processes auto; pid %s/nginx.pid; error_log %s/error.log;\n"
                "events { worker_connections 1024; }\n"
                "http { access_log off; sendfile on; types { audio/mpeg mp3; "
                "application/rss+xml xml; }\n"
                "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s; uwsgi_temp_path %s; "
                "scgi_temp_path %s;\n"
                "  server { listen 127.0.0.1:%d; root %s; } }\n"
                % ((conf_dir,) * 7 + (nginx_port, folder)))
    servers = [subprocess.Popen([podcastfeed, "serve", folder, "--listen", "127.0.0.1:%d" % ours_port, "-q",
                                 "--base-url", base, "--no-cache"], stdout=subprocess.DEVNULL),
               subprocess.Popen(["nginx", "-c", conf, "-p", conf_dir], stderr=subprocess.DEVNULL)]
    time.sleep(1.5)
    cases = [("the feed (requests/s)", "/feed.xml", (), 0), ("a 64 KiB range of the hour file (requests/s)",
                                                             "/hour.mp3", ("Range: bytes=1000000-1065535",), 0),
             ("the whole hour file (bytes/s)", "/hour.mp3", (), 1)]
    try:
        print("\n### podcastfeed serve beside nginx serving the same folder (wrk, 2 threads, 50 connections, 5 s)\n")
        print("nginx-light with `worker_processes auto`, sendfile on, access log off; serve as a user runs it "
              "(a thread per core). Loopback only.\n")
        print("| Request | podcastfeed serve | nginx | Ratio (target 0.8x) |\n|---|---|---|---|")
        for name, path, headers, which in cases:
            ours = wrk("http://127.0.0.1:%d%s" % (ours_port, path), headers)[which]
            theirs = wrk("http://127.0.0.1:%d%s" % (nginx_port, path), headers)[which]
            unit = (lambda v: f"{v / 1e6:.0f} MB/s") if which else (lambda v: f"{v:.0f}/s")
            print(f"| {name} | {unit(ours)} | {unit(theirs)} | {ours / theirs:.2f}x |")
    finally:
        for p in servers:
            p.terminate()
            p.wait(timeout=10)
        shutil.rmtree(conf_dir, ignore_errors=True)


# With table names after the three folders, only those tables are made.
chosen = sys.argv[4:]
if chosen:
    for name in chosen:
        globals()[name]()
else:
    probe_table()
    error_table()
    first_scan_table()
    command_table()
    jobs_table()
    serve_table()
    writer_table(ratio_table())
    memory_table()
    sort_table()
