#!/usr/bin/python3
"""The sample messages split into stores of 16 MiB and met twice, judged by msg2pst check and the
five independent readers.

    samples_split_test.py MSG2PST SHARED_DIR [NODE_MODULES EXTRACTOR_WALK]

- ten copies of the samples, each in a folder of its own, converted with --hierarchy and
  --max-store-size 16M: Resultant.pst, Resultant_2.pst, ..., each at most 16 MiB on disk, each
  passing msg2pst check and read without an error by pst-extractor, pypff, readpst, pffexport and
  pstsdk_walk; together they hold every message saved exactly once, each in the store and the folder
  its report record names;
- the samples and a copy of each under another name, with --skip-duplicates: the copies are left
  out as the same messages as the samples they copy, and nothing else changes.
Readers that are not installed are skipped. Exit 77 without ../shared/samples or python3-pypff.
"""
import collections
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pst_messaging"))

msg2pst, shared = sys.argv[1], sys.argv[2]
node_modules = sys.argv[3] if len(sys.argv) > 3 else ""
extractor_walk = sys.argv[4] if len(sys.argv) > 4 else ""
samples = os.path.join(shared, "samples")
if not os.path.isdir(samples):
    print("SKIP: no samples at", samples)
    sys.exit(77)
try:
    import pypff
    from pst_readers import read_store
except ImportError:
    print("SKIP: python3-pypff is not installed")
    sys.exit(77)

LIMIT = 16 << 20
COPIES = 10
work = tempfile.mkdtemp(prefix="velmora-samples-split.")
failures = []


def fail(what):
    print("FAIL:", what)
    failures.append(what)


def convert(tag, sources, *options):
    out = os.path.join(work, tag)
    report = out + ".json"
    run = subprocess.run([msg2pst, "convert", "--quiet", "--output", out, "--report", report, *options, *sources],
                         capture_output=True, text=True)
    if run.returncode not in (0, 1):  # a few samples are damaged on purpose: they fail, with exit 1
        fail("%s: msg2pst convert exit %d: %s" % (tag, run.returncode, run.stderr[-2000:]))
    with open(report) as f:
        return json.load(f), run


def subject_text(text):
    """A subject as both sides read it: pypff's ends at its first NUL (a damaged sample has them)."""
    return (text or "").split("\0")[0]


def contents(store):
    """Counter of (folder path below the top of personal folders, subject) as pypff reads the store."""
    f = pypff.file()
    f.open(store)
    root = f.get_root_folder()
    top = next(root.get_sub_folder(i) for i in range(root.number_of_sub_folders)
               if root.get_sub_folder(i).name == "Top of Personal Folders")
    out = collections.Counter()

    def walk(folder, at):
        for i in range(folder.number_of_sub_messages):
            out[(at, subject_text(folder.get_sub_message(i).subject))] += 1
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            walk(sub, at + "\\" + sub.name if at else sub.name)

    walk(top, "")
    return out


msgs = sorted(glob.glob(os.path.join(samples, "**", "*.msg"), recursive=True))
subject = {}
for m in msgs:
    dump = subprocess.run([msg2pst, "dump", "--json", m], capture_output=True, text=True)
    if dump.returncode == 0:
        subject[os.path.relpath(m, samples)] = subject_text(json.loads(dump.stdout).get("subject"))

# Ten copies of the samples, each tree in a folder of its own.
corpus = os.path.join(work, "corpus")
for n in range(1, COPIES + 1):
    shutil.copytree(samples, os.path.join(corpus, "copy-%02d" % n), ignore=shutil.ignore_patterns("*.json", "*.md"))
rep, run = convert("split", [corpus], "--hierarchy", "--max-store-size", "16M")
folder = os.path.dirname(rep["store"])
stores = sorted(glob.glob(os.path.join(folder, "*.pst")), key=lambda p: int(re.sub(r"\D", "", os.path.basename(p)) or 1))
names = [os.path.basename(s) for s in stores]
if len(stores) < 2 or names != ["Resultant.pst"] + ["Resultant_%d.pst" % n for n in range(2, len(stores) + 1)]:
    fail("the stores of the split run: %s" % names)
saved = rep["totals"]["messages_saved"]
if saved < COPIES * len(subject) * 0.9:
    fail("only %d messages saved of %d samples %d times" % (saved, len(subject), COPIES))
held = {}
for s in stores:
    size = os.path.getsize(s)
    if size > LIMIT:
        fail("%s: %d bytes on disk, over the limit of %d" % (s, size, LIMIT))
    check = subprocess.run([msg2pst, "check", s], capture_output=True, text=True)
    if check.returncode != 0:
        fail("%s: msg2pst check: %s" % (s, check.stdout[-2000:]))
    held[s] = contents(s)
    for problem in read_store(s, sum(held[s].values()), work, shared, node_modules, extractor_walk, extractor=True):
        fail("%s: %s" % (s, problem))
    print("ok %s: %d messages, %.2f MiB" % (os.path.basename(s), sum(held[s].values()), size / 2**20))
# Every message saved, once, in the store and the folder its record names.
expected = collections.Counter()
for record in rep["files"]:
    if record["outcome"] != "saved":
        continue
    key = (record["folder"], subject[os.path.relpath(record["path"], corpus).split(os.sep, 1)[1]])
    expected[key] += 1
    if held.get(record.get("store"), {}).get(key, 0) < 1:
        fail("%s: not in %s under %s" % (record["path"], record.get("store"), record["folder"]))
found = sum(held.values(), collections.Counter())
if found != expected:
    fail("the stores hold %d messages, the report %d saved; differing: %s" %
         (sum(found.values()), sum(expected.values()), list((found - expected) + (expected - found))[:5]))
print("ok split: %d messages in %d stores" % (saved, len(stores)))

# The samples and a copy of each under another name: the copies are duplicates, nothing else changes.
renamed = os.path.join(work, "renamed")
copies = {}
for m in msgs:
    copy = os.path.join(renamed, "copy of " + os.path.relpath(m, samples).replace(os.sep, " "))
    os.makedirs(renamed, exist_ok=True)
    shutil.copyfile(m, copy)
    copies[copy] = m
alone, _ = convert("samples", msgs, "--skip-duplicates")
both, run = convert("samples-and-copies", msgs + sorted(copies), "--skip-duplicates")
records = {r["path"]: r for r in both["files"]}
first = {r["path"]: r for r in alone["files"]}
t1, t2 = alone["totals"], both["totals"]
if t2["messages_saved"] != t1["messages_saved"] or t2["messages_failed"] != 2 * t1["messages_failed"]:
    fail("with the copies: %d saved and %d failed, without them %d and %d" %
         (t2["messages_saved"], t2["messages_failed"], t1["messages_saved"], t1["messages_failed"]))
for copy, original in copies.items():
    was = first[original]
    if was["outcome"] == "failed":
        continue
    # A copy repeats its sample, or the sample that one repeats.
    want = original if was["outcome"] == "saved" else was.get("duplicate_of")
    got = records[copy]
    if got["outcome"] != "skipped" or got.get("duplicate_of") != want:
        fail("%s: %s, duplicate of %s, not of %s" % (copy, got["outcome"], got.get("duplicate_of"), want))
copies_saved_before = sum(1 for c, o in copies.items() if first[o]["outcome"] != "failed")
if t2["messages_duplicate"] != t1["messages_duplicate"] + copies_saved_before:
    fail("%d duplicates with the copies, %d without them, %d copies" %
         (t2["messages_duplicate"], t1["messages_duplicate"], copies_saved_before))
print("ok duplicates: %d saved, %d left out as duplicates" % (t2["messages_saved"], t2["messages_duplicate"]))

shutil.rmtree(work, ignore_errors=True)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
