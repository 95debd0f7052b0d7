#!/usr/bin/python3
"""Converts a store made of a corpus as a source, against converting the corpus's .msg files, in the
same rounds, and reports both.

    measure_store_source.py --msg2pst BIN --corpus DIR... [--store FILE.pst] [--runs N] [--work DIR]

Without --store, the source store is made first by `msg2pst convert` of the corpus folders. Each
round runs `msg2pst convert --quiet` over the .msg folders and over the store, each from a warm page
cache (the first round only warms it). Reported per input, as medians over the counted rounds: wall
time, CPU time, peak anonymous memory (RssAnon polled every 10 ms, as measure.py does: the mapped
source pages the kernel can drop are not counted), peak resident memory and messages/s.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import convert_round, corpus_files, the_store  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--msg2pst", required=True)
    ap.add_argument("--corpus", required=True, nargs="+", help="folders of .msg files")
    ap.add_argument("--store", help="the source store, when it is made already")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--work", default=None)
    a = ap.parse_args()
    messages = sum(len(corpus_files(c)) for c in a.corpus)
    work = tempfile.mkdtemp(prefix="store-source-", dir=a.work)
    store = a.store
    if not store:
        out = os.path.join(work, "source")
        os.makedirs(out)
        subprocess.run([a.msg2pst, "convert", "--quiet", "--output", out] + a.corpus, check=True, stdout=subprocess.DEVNULL)
        store = the_store(out)
    print("corpus: %d .msg files; source store %s, %.2f GB" % (messages, store, os.path.getsize(store) / 1e9))
    tools = {
        ".msg files": lambda out: [a.msg2pst, "convert", "--quiet", "--output", out] + a.corpus,
        "the store": lambda out: [a.msg2pst, "convert", "--quiet", "--output", out, store],
    }
    results = {name: [] for name in tools}
    for round_ in range(a.runs + 1):
        for name, argv in tools.items():
            r = convert_round(argv, work)
            if round_ > 0:
                results[name].append(r)
    print("| input | wall | CPU | peak anonymous | peak resident | messages/s |")
    print("|---|---|---|---|---|---|")
    for name, rs in results.items():
        med = lambda k: statistics.median(r[k] for r in rs)  # noqa: E731
        print("| %s | %.2f s | %.2f s | %.0f MiB | %.0f MiB | %.0f |" % (
            name, med("wall"), med("cpu"), med("anon_mib"), med("rss_mib"), messages / med("wall")))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
