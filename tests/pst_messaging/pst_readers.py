"""The independent readers run over one store, as the end-to-end tests run them: pst-extractor
(npm, when installed into the build tree), python3-pypff, readpst, pffexport and pstsdk_walk.
Readers that are not installed are passed over (and said so for pst-extractor).

    from pst_readers import read_store
    problems = read_store(store, expected, work, shared, node_modules, extractor_walk, extractor=True)

`expected` is the number of messages pypff must find (None: any number); each problem is a line of
text; an empty list means every reader read the store without an error.
"""
import os
import shutil
import subprocess

import pypff


def pypff_messages(store):
    """(messages read, errors) walking every folder with pypff: subject, record sets, attachment sizes."""
    f = pypff.file()
    f.open(store)
    count = errors = 0

    def walk(folder):
        nonlocal count, errors
        for i in range(folder.number_of_sub_messages):
            try:
                m = folder.get_sub_message(i)
                m.subject
                m.number_of_record_sets
                for a in range(m.number_of_attachments):
                    m.get_attachment(a).get_size()
                count += 1
            except Exception as e:  # noqa: BLE001 - any error of the reader is the finding
                errors += 1
                print("pypff error:", e)
        for i in range(folder.number_of_sub_folders):
            walk(folder.get_sub_folder(i))

    walk(f.get_root_folder())
    return count, errors


def read_store(store, expected, work, shared, node_modules="", extractor_walk="", extractor=False):
    problems = []
    tag = os.path.basename(store).replace(" ", "_") + "-" + str(len(os.listdir(work)))
    node = shutil.which("node")
    if extractor and node and os.path.isdir(os.path.join(node_modules, "pst-extractor")) and os.path.isfile(extractor_walk):
        run = subprocess.run([node, extractor_walk, node_modules, store], capture_output=True, text=True, timeout=600)
        last = (run.stdout.strip().splitlines() or [""])[-1]
        if run.returncode != 0 or not last.endswith("errors 0"):
            problems.append("pst-extractor: %s" % last)
    elif extractor:
        print("%s: pst-extractor is not installed in the build tree; skipped" % store)
    count, errors = pypff_messages(store)
    if errors or (expected is not None and count != expected):
        problems.append("pypff read %d of %s messages with %d errors" % (count, expected, errors))
    if shutil.which("readpst"):
        out = os.path.join(work, tag + "-readpst")
        os.makedirs(out)
        run = subprocess.run(["readpst", "-D", "-r", "-S", "-j", "0", "-o", out, store], capture_output=True, text=True)
        text = run.stdout + run.stderr
        if run.returncode != 0 or "error" in text.lower() or "fatal" in text.lower():
            problems.append("readpst: exit %d %s" % (run.returncode, text[-1000:]))
    if shutil.which("pffexport"):
        run = subprocess.run(["pffexport", "-m", "all", "-t", os.path.join(work, tag + "-pffexport"), store],
                             capture_output=True, text=True)
        text = run.stdout + run.stderr
        if run.returncode != 0 or any(w in text.lower() for w in ("unable", "error", "fail")):
            problems.append("pffexport: exit %d %s" % (run.returncode, text[-1000:]))
    walker = os.path.join(shared, "tools", "pstsdk", "pstsdk_walk")
    if os.access(walker, os.X_OK):
        run = subprocess.run([walker, store], capture_output=True, text=True)
        last = (run.stdout.strip().splitlines() or [""])[-1]
        if run.returncode != 0 or not last.endswith("errors 0"):
            problems.append("pstsdk_walk: %s" % last)
    return problems
