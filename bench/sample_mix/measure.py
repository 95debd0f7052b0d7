#!/usr/bin/python3
"""Converts a corpus of real messages and copies the same bytes, in the same run, and reports both.

    measure.py --msg2pst BIN --corpus DIR [--window BIN] [--also NAME=BIN]... [--variant NAME=OPTIONS]...
               [--pin] [--runs N] [--work DIR]

Each round copies every source file into one file with `cat` and syncs it, then runs
`msg2pst convert --quiet` over the corpus folder (and, with --window, the given program, which
converts the same folder through the window's conversion run and prints "run_seconds S" for the
run alone, without filling page 1's list), every further `msg2pst` given with --also (an
older build to compare with, in the same rounds) and the first `msg2pst` again with each set of
further convert options given with --variant ("split=--max-store-size 64M"), each from a warm page cache: the first round
only warms it and is not counted. With --pin every conversion also runs pinned to one CPU
(`taskset -c 0`), and the speed-up from one CPU to all of them is printed. Reported per tool, as medians over the counted rounds:
wall time, CPU time (user + system, children included), peak resident memory, peak anonymous
memory (RssAnon polled every 10 ms: memory the process owns, not the mapped source pages the kernel
can drop), messages/s, MB/s of source, the ratio to the copy, and the store's size against the
source bytes (all the stores of a run split by size together).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def corpus_files(root):
    files = []
    for folder, dirs, names in os.walk(root):
        dirs.sort()
        for n in sorted(names):
            if n.lower().endswith(".msg"):
                files.append(os.path.join(folder, n))
    return files


class AnonPeak(threading.Thread):
    """Polls a process tree's RssAnon until the process ends."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak_kib, self.done = pid, 0, False

    def run(self):
        while not self.done:
            try:
                with open("/proc/%d/status" % self.pid) as f:
                    for line in f:
                        if line.startswith("RssAnon:"):
                            self.peak_kib = max(self.peak_kib, int(line.split()[1]))
            except OSError:
                return
            time.sleep(0.01)


def run_measured(argv, stdin=None, stdout=None):
    errors = tempfile.TemporaryFile()
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdin=stdin, stdout=stdout, stderr=errors)
    anon = AnonPeak(proc.pid)
    anon.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    anon.done = True
    errors.seek(0)
    err = errors.read().decode(errors="replace")
    proc.returncode = os.waitstatus_to_exitcode(status)
    return {"rc": proc.returncode, "wall": wall, "cpu": usage.ru_utime + usage.ru_stime,
            "rss_mib": usage.ru_maxrss / 1024, "anon_mib": anon.peak_kib / 1024, "stderr": err}


def copy_round(files, work):
    dest = os.path.join(work, "copy.bin")
    listing = os.path.join(work, "files.lst")
    with open(listing, "wb") as f:
        f.write(b"\0".join(os.fsencode(p) for p in files))
    with open(listing, "rb") as lst:
        r = run_measured(["sh", "-c", 'xargs -0 cat > "$1" && sync "$1"', "sh", dest], stdin=lst)
    os.unlink(dest)
    return r


def the_store(out):
    for folder, _, names in os.walk(out):
        for n in names:
            if n.endswith(".pst"):
                return os.path.join(folder, n)
    return None


def the_stores(out):
    return [os.path.join(folder, n) for folder, _, names in os.walk(out) for n in names if n.endswith(".pst")]


def convert_round(argv, work):
    out = os.path.join(work, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    printed = tempfile.TemporaryFile()
    r = run_measured(argv(out), stdout=printed)
    printed.seek(0)
    for line in printed.read().decode(errors="replace").splitlines():
        if line.startswith("run_seconds "):
            r["run_wall"] = float(line.split()[1])
    stores = the_stores(out)
    r["store_bytes"] = sum(os.path.getsize(s) for s in stores)
    if r["rc"] != 0 or not stores:
        sys.exit("the conversion failed (%d): %s" % (r["rc"], r["stderr"][-2000:]))
    shutil.rmtree(out)
    return r


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--msg2pst", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--window", help="a program converting a folder as the window does: PROG FOLDER OUT")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=None, help="scratch folder on the same disk (default: beside the corpus)")
    ap.add_argument("--also", action="append", default=[], metavar="NAME=BIN",
                    help="a further msg2pst to measure in the same rounds (repeatable)")
    ap.add_argument("--variant", action="append", default=[], metavar="NAME=OPTIONS",
                    help="the first msg2pst again with further convert options, split at blanks (repeatable)")
    ap.add_argument("--pin", action="store_true", help="run every conversion also pinned to CPU 0")
    ap.add_argument("--json", action="store_true", help="print the figures as JSON too")
    a = ap.parse_args()
    files = corpus_files(a.corpus)
    source_bytes = sum(os.path.getsize(f) for f in files)
    work = a.work or a.corpus.rstrip("/") + ".work"
    os.makedirs(work, exist_ok=True)
    converters = {"msg2pst": lambda out, b=a.msg2pst: [b, "convert", "--quiet", "--output", out, a.corpus]}
    for also in a.also:
        name, _, binary = also.partition("=")
        converters[name] = lambda out, b=binary: [b, "convert", "--quiet", "--output", out, a.corpus]
    for variant in a.variant:
        name, _, options = variant.partition("=")
        converters[name] = lambda out, o=options.split(): [a.msg2pst, "convert", "--quiet", "--output", out, *o, a.corpus]
    if a.window:
        converters["window"] = lambda out: [a.window, a.corpus, out]
    tools = {"copy": lambda: copy_round(files, work)}
    for name, argv in converters.items():
        tools[name] = lambda argv=argv: convert_round(argv, work)
        if a.pin:
            tools[name + "@1cpu"] = lambda argv=argv: convert_round(lambda out: ["taskset", "-c", "0"] + argv(out), work)
    results = {name: [] for name in tools}
    for round_no in range(a.runs + 1):
        for name, run in tools.items():
            r = run()
            if round_no > 0:
                results[name].append(r)
    med = {name: {k: statistics.median(r[k] for r in rs) for k in rs[0] if k not in ("stderr",)}
           for name, rs in results.items()}
    mib = source_bytes / 2**20
    print("corpus: %d files, %.1f MiB (%s); %d counted rounds, medians" % (len(files), mib, a.corpus, a.runs))
    print("%-14s %8s %8s %9s %9s %9s %8s %7s %7s" %
          ("tool", "wall s", "cpu s", "rss MiB", "anon MiB", "msgs/s", "MB/s", "ratio", "store"))
    for name, m in med.items():
        ratio = m["wall"] / med["copy"]["wall"]
        store = ("%.2fx" % (m["store_bytes"] / source_bytes)) if "store_bytes" in m else "-"
        print("%-14s %8.2f %8.2f %9.1f %9.1f %9.0f %8.1f %7.2f %7s" %
              (name, m["wall"], m["cpu"], m["rss_mib"], m["anon_mib"], len(files) / m["wall"],
               source_bytes / 1e6 / m["wall"], ratio, store))
    for name in converters:
        if name + "@1cpu" in med:
            print("%s: one CPU to all, %.2f times faster (%.0f µs CPU per message)" %
                  (name, med[name + "@1cpu"]["wall"] / med[name]["wall"], med[name]["cpu"] / len(files) * 1e6))
    if "window" in med:
        print("window / msg2pst wall: %.2f" % (med["window"]["wall"] / med["msg2pst"]["wall"]))
        if "run_wall" in med["window"]:
            print("window's run alone (Convert files to its end, list already filled): %.2f s, %.2f of msg2pst's wall"
                  % (med["window"]["run_wall"], med["window"]["run_wall"] / med["msg2pst"]["wall"]))
    if a.json:
        print(json.dumps({"files": len(files), "source_bytes": source_bytes, "medians": med}, indent=1))


if __name__ == "__main__":
    main()
