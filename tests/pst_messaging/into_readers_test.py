#!/usr/bin/env python3
"""The sample messages added to a copy of every reference store, flat and then with --hierarchy
(msg2pst convert --into), and each result read by the five independent readers: every reader reads
the store without an error, pypff finds the old messages and the new ones, the checker finds
nothing, and `msg2pst compare --subset --whole-store` finds every old message unchanged.

usage: into_readers_test.py MSG2PST SHARED [NODE_MODULES EXTRACTOR_WALK]
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

msg2pst, shared = sys.argv[1], sys.argv[2]
node_modules = sys.argv[3] if len(sys.argv) > 3 else ""
extractor_walk = sys.argv[4] if len(sys.argv) > 4 else ""
reference = os.path.join(shared, "reference")
samples = os.path.join(shared, "samples")
if not os.path.isdir(reference) or not os.path.isdir(samples):
    print("SKIP: no reference stores or samples under", shared)
    sys.exit(77)
try:
    from pst_readers import pypff_messages, read_store
except ImportError:
    print("SKIP: python3-pypff is not installed")
    sys.exit(77)

work = tempfile.mkdtemp(prefix="velmora-into-readers.")
failures = []


def fail(what):
    print("FAIL:", what)
    failures.append(what)


def add(store, hierarchy):
    """Adds the samples; returns how many messages the run says it saved."""
    report = os.path.join(work, "report.json")
    args = [msg2pst, "convert", "--quiet", "--into", store, "--report", report] + (["--hierarchy"] if hierarchy else [])
    run = subprocess.run(args + [samples], capture_output=True, text=True)
    if run.returncode not in (0, 1):  # 1: the samples hold a few files no reader can read
        fail("%s: msg2pst convert --into exit %d: %s" % (store, run.returncode, run.stderr[-2000:]))
        return 0
    with open(report) as f:
        return json.load(f)["totals"]["messages_saved"]


try:
    for original in sorted(glob.glob(os.path.join(reference, "*.pst"))):
        name = os.path.basename(original)
        store = os.path.join(work, name)
        shutil.copyfile(original, store)
        os.chmod(store, 0o644)
        before, _ = pypff_messages(store)
        saved = add(store, False) + add(store, True)
        if saved == 0:
            fail("%s: nothing was added" % name)
        check = subprocess.run([msg2pst, "check", store], capture_output=True, text=True)
        if check.returncode != 0:
            fail("%s: msg2pst check: %s" % (name, check.stdout[-2000:]))
        compare = subprocess.run([msg2pst, "compare", "--subset", "--whole-store", original, store],
                                 capture_output=True, text=True)
        if compare.returncode != 0 or ("%d only in B" % saved) not in compare.stdout:
            fail("%s: compare with the original: %s" % (name, compare.stdout[-2000:]))
        for problem in read_store(store, before + saved, work, shared, node_modules, extractor_walk, extractor=True):
            fail("%s: %s" % (name, problem))
        print("%s: %d messages, %d added; every reader read it" % (name, before, saved))
finally:
    shutil.rmtree(work, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("every reference store took the samples, flat and with --hierarchy, and every reader read it")
