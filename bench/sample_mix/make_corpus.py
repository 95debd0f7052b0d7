#!/usr/bin/python3
"""Makes a reproducible corpus of real messages from the shared samples, for the conversion benchmark.

    make_corpus.py SAMPLES_DIR COUNT OUT_DIR MSG2PST

Every sample the manifest lists that the converter reads (`MSG2PST dump --json` succeeds on it: the
few files a fuzzer made to break readers are left out) is copied in turn, sorted by path, until
COUNT files exist, 500 to a folder (OUT_DIR/f000/, f001/, ...), each named after its
number and its sample ("000123-poi-quick.msg"). The files are real copies, not links, so the
conversion reads as many distinct bytes as a pile of real messages would. A corpus that exists with
the same count is left as it is (the file ".complete" says it was finished).
"""
import json
import os
import shutil
import subprocess
import sys

FILES_PER_FOLDER = 500


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    samples, count, out, msg2pst = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    done = os.path.join(out, ".complete")
    if os.path.exists(done) and open(done).read().strip() == str(count):
        return
    with open(os.path.join(samples, "manifest.json")) as f:
        names = sorted(json.load(f))
    readable = []
    for name in names:
        probe = subprocess.run([msg2pst, "dump", "--json", os.path.join(samples, name)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode == 0:
            readable.append(name)
        else:
            print("left out (not readable): %s" % name)
    names = readable
    if not names:
        sys.exit("the manifest lists no samples")
    if os.path.exists(out):
        shutil.rmtree(out)
    total = 0
    for i in range(count):
        name = names[i % len(names)]
        folder = os.path.join(out, "f%03d" % (i // FILES_PER_FOLDER))
        if i % FILES_PER_FOLDER == 0:
            os.makedirs(folder)
        target = os.path.join(folder, "%06d-%s" % (i, name.replace("/", "-")))
        shutil.copyfile(os.path.join(samples, name), target)
        total += os.path.getsize(target)
    with open(done, "w") as f:
        f.write("%d\n" % count)
    print("%d files, %.1f MiB, in %s" % (count, total / 2**20, out))


if __name__ == "__main__":
    main()
