#!/usr/bin/python3
"""Stores as sources, end to end, judged by msg2pst check and independent readers.

    store_sources_test.py MSG2PST SHARED_DIR

- every reference store (Unicode and ANSI) converted with --hierarchy: the store checks, pypff,
  readpst, pffexport and pstsdk_walk read it without an error, and every folder of the source's
  visible tree holds as many messages under the store's own folder as it held in the source;
- the same flat: the Inbox holds every message of the source;
- all reference stores merged into one: every message once, in its folder;
- a round trip: the samples into a store, that store into another; every message arrives.
Readers that are not installed are skipped. Exit 77 without ../shared.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pst_messaging"))

msg2pst, shared = sys.argv[1], sys.argv[2]
# pst-extractor, when the readers test has installed it into the build tree: the fifth reader.
node_modules = sys.argv[3] if len(sys.argv) > 3 else ""
extractor_walk = sys.argv[4] if len(sys.argv) > 4 else ""
reference = os.path.join(shared, "reference")
if not os.path.isdir(reference):
    print("SKIP: no reference stores at", reference)
    sys.exit(77)
try:
    import pypff
    from pst_readers import read_store
except ImportError:
    print("SKIP: python3-pypff is not installed")
    sys.exit(77)

stores = sorted(glob.glob(os.path.join(reference, "*.pst"))) + sorted(glob.glob(os.path.join(reference, "ansi", "*.pst")))
work = tempfile.mkdtemp(prefix="velmora-store-sources.")
failures = []


def fail(what):
    print("FAIL:", what)
    failures.append(what)


def convert(sources, hierarchy, tag, may_fail=False):
    out = os.path.join(work, tag)
    report = out + ".json"
    args = [msg2pst, "convert", "--quiet", "--output", out, "--report", report] + (["--hierarchy"] if hierarchy else []) + sources
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode != 0 and not (may_fail and run.returncode == 1):
        fail("%s: msg2pst convert exit %d: %s" % (tag, run.returncode, run.stderr[-2000:]))
    with open(report) as f:
        rep = json.load(f)
    return rep["store"], rep


def folders(path):
    """{folder path below the root: number of messages} as pypff sees it."""
    f = pypff.file()
    f.open(path)
    out = {}

    def walk(folder, at):
        out[at] = folder.number_of_sub_messages
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            walk(sub, at + "\\" + (sub.name or ""))

    walk(f.get_root_folder(), "")
    return out


def source_tree(path):
    """The source's visible tree: {path below the IPM subtree: messages}, from pypff's view."""
    tree = folders(path)
    # The IPM subtree is the root's child that holds the standard folders (its name varies by language).
    tops = [k for k in tree if k.count("\\") == 1]
    ipm = max(tops, key=lambda t: sum(1 for k in tree if k.startswith(t + "\\")))
    return {k[len(ipm):]: n for k, n in tree.items() if k == ipm or k.startswith(ipm + "\\")}


def compare(a, b, b_root, tag, subset=False):
    # msg2pst compare: every message of A in B, property by property, under the folder that holds
    # A's tree in B (named after the source's path below the top of B's tree).
    args = [msg2pst, "compare"] + (["--subset"] if subset else []) + ["--b-root", b_root, a, b]
    run = subprocess.run(args, capture_output=True, text=True)
    if run.returncode != 0:
        fail("%s: compare exit %d\n%s%s" % (tag, run.returncode, run.stdout[-3000:], run.stderr[-1000:]))


def tree_root(src):
    # Where --hierarchy puts a source's tree: the chain of its folders, then its own name.
    path = os.path.realpath(src)
    return os.path.dirname(path).strip("/") + "/" + os.path.splitext(os.path.basename(path))[0]


def check(store, tag):
    run = subprocess.run([msg2pst, "check", store], capture_output=True, text=True)
    if run.returncode != 0:
        fail("%s: msg2pst check: %s" % (tag, run.stdout[-2000:]))


def readers(store, tag, expected, extractor=False):
    for problem in read_store(store, expected, work, shared, node_modules, extractor_walk, extractor):
        fail("%s: %s" % (tag, problem))


def store_folder(tree, name):
    hits = [k for k in tree if k.split("\\")[-1] == name]
    return hits[0] if hits else None


total = 0
for src in stores:
    name = os.path.splitext(os.path.basename(src))[0]
    want = source_tree(src)
    n = sum(want.values())
    total += n
    for hierarchy in (True, False):
        tag = name + ("-tree" if hierarchy else "-flat")
        store, rep = convert([src], hierarchy, tag)
        if rep["totals"]["messages_saved"] != n:
            fail("%s: %d of %d messages saved" % (tag, rep["totals"]["messages_saved"], n))
        check(store, tag)
        readers(store, tag, n)
        got = folders(store)
        if hierarchy:
            compare(src, store, tree_root(src), tag)
            top = store_folder(got, name)
            for rel, count in want.items():
                if count and got.get(top + rel) != count:
                    fail("%s: folder %r holds %s messages, the source %d" % (tag, rel, got.get(top + rel), count))
        else:
            inbox = store_folder(got, "Inbox")
            if got.get(inbox) != n:
                fail("%s: the Inbox holds %s of %d messages" % (tag, got.get(inbox), n))
    print("ok %s: %d messages" % (name, n))

# Every reference store merged into one: each message once, in its folder.
store, rep = convert(stores, True, "merged")
check(store, "merged")
readers(store, "merged", total, extractor=True)
got = folders(store)
for src in stores:
    name = os.path.splitext(os.path.basename(src))[0]
    compare(src, store, tree_root(src), "merged: " + name, subset=True)
    top = store_folder(got, name)
    for rel, count in source_tree(src).items():
        if count and got.get(top + rel) != count:
            fail("merged: %s folder %r holds %s of %d messages" % (name, rel, got.get(top + rel), count))
print("ok merged: %d messages from %d stores" % (total, len(stores)))

# A round trip: the samples into a store, that store into another.
samples = os.path.join(shared, "samples")
if os.path.isdir(samples):
    first, rep1 = convert([samples], True, "samples", may_fail=True)  # a few samples are damaged on purpose
    saved = rep1["totals"]["messages_saved"]
    second, rep2 = convert([first], True, "roundtrip")
    if rep2["totals"]["messages_saved"] != saved or rep2["totals"]["messages_failed"]:
        fail("round trip: %d of %d messages saved again" % (rep2["totals"]["messages_saved"], saved))
    check(second, "roundtrip")
    readers(second, "roundtrip", saved, extractor=True)
    compare(first, second, tree_root(first), "roundtrip")

    def subjects(path):
        f = pypff.file()
        f.open(path)
        out = []

        def walk(folder):
            for i in range(folder.number_of_sub_messages):
                m = folder.get_sub_message(i)
                out.append((m.subject or "", m.number_of_attachments))
            for i in range(folder.number_of_sub_folders):
                walk(folder.get_sub_folder(i))

        walk(f.get_root_folder())
        return sorted(out)

    if subjects(first) != subjects(second):
        fail("round trip: the subjects and attachment counts differ")
    print("ok round trip: %d messages" % saved)

shutil.rmtree(work, ignore_errors=True)
print("%d failure(s)" % len(failures))
sys.exit(1 if failures else 0)
