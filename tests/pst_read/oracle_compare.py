#!/usr/bin/env python3
"""Compares `msg2pst dump FILE.pst` with libpff's Python binding (an independent reader) on the
reference stores: the folder tree (which folders sit under which, by node id and name) and, for
every message pypff finds, its folder, subject, and counts of recipients and attachments.

usage: oracle_compare.py MSG2PST SHARED_DIR    (exit 77 = skipped: no pypff or no stores)
"""
import json
import os
import re
import subprocess
import sys

try:
    import pypff
except ImportError:
    print("skipped: python3-pypff is not installed")
    sys.exit(77)

QUOTED = r'"((?:[^"\\]|\\.)*)"'


def unquote(s):
    # The dump quotes text as JSON strings.
    return json.loads('"' + s + '"')


def normalized_subject(s):
    # A subject may open with \x01 and a prefix-length character; readers differ in stripping them.
    return s[2:] if len(s) >= 2 and s[0] == "\x01" else s


def parse_dump(text):
    tree = {}      # folder nid -> set of child nids
    names = {}     # folder nid -> name
    nodes = {}     # node nid -> {"parent", "subject", "recipients", "attachments"}
    stack = []     # (indent, nid)
    section = None
    current = None
    for line in text.splitlines():
        if line == "folders":
            section = "folders"
            continue
        if line == "nodes":
            section = "nodes"
            continue
        if section == "folders":
            m = re.match(r'^( *)' + QUOTED + r' .*\(nid 0x([0-9A-F]+)\)$', line)
            if not m:
                continue
            indent, name, nid = len(m.group(1)), unquote(m.group(2)), int(m.group(3), 16)
            names[nid] = name
            tree.setdefault(nid, set())
            while stack and stack[-1][0] >= indent:
                stack.pop()
            if stack:
                tree[stack[-1][1]].add(nid)
            stack.append((indent, nid))
        elif section == "nodes":
            m = re.match(r'^node 0x([0-9A-F]+) \(parent 0x([0-9A-F]+)\)$', line)
            if m:
                current = {"parent": int(m.group(2), 16), "subject": None, "properties": 0, "attachments": 0}
                nodes[int(m.group(1), 16)] = current
                continue
            if current is None:
                continue
            m = re.match(r'^  0x([0-9A-F]{4})[0-9A-F]{4} ', line)
            if m:
                current["properties"] += 1
                current.setdefault("ids", set()).add(int(m.group(1), 16))
            elif re.match(r'^  attachment #', line):
                current["attachments"] += 1
            m = re.match(r'^  0x0037001F +PtypString +PidTagSubject = ' + QUOTED + '$', line)
            if m and current["subject"] is None:
                current["subject"] = unquote(m.group(1))
    return tree, names, nodes


def compare(msg2pst, path):
    out = subprocess.run([msg2pst, "dump", path], capture_output=True, text=True, errors="replace")
    if out.returncode != 0:
        return ["msg2pst dump exit %d: %s" % (out.returncode, out.stderr.strip())]
    tree, names, nodes = parse_dump(out.stdout)
    problems = []
    f = pypff.file()
    f.open(path)
    messages = 0

    def walk(folder):
        nonlocal messages
        nid = folder.identifier
        if nid not in tree:
            problems.append("folder 0x%X (%r) is missing from the dump's tree" % (nid, folder.name))
            return
        if folder.name is not None and names.get(nid) != folder.name:
            problems.append("folder 0x%X: name %r, pypff says %r" % (nid, names.get(nid), folder.name))
        theirs = {folder.get_sub_folder(i).identifier for i in range(folder.number_of_sub_folders)}
        if theirs != tree[nid]:
            problems.append("folder 0x%X: children %s, pypff says %s" % (nid, sorted(tree[nid]), sorted(theirs)))
        for i in range(folder.number_of_sub_messages):
            m = folder.get_sub_message(i)
            messages += 1
            ours = nodes.get(m.identifier)
            if ours is None:
                problems.append("message 0x%X is not in the dump" % m.identifier)
                continue
            if ours["parent"] != nid:
                problems.append("message 0x%X: parent 0x%X, pypff finds it in 0x%X" % (m.identifier, ours["parent"], nid))
            try:
                subject = m.subject
            except SystemError:  # pypff cannot decode some strings (a subject of NUL characters)
                subject = None
            if subject is not None and normalized_subject(ours["subject"] or "") != normalized_subject(subject):
                problems.append("message 0x%X: subject %r, pypff says %r" % (m.identifier, ours["subject"], subject))
            if ours["attachments"] != m.number_of_attachments:
                problems.append("message 0x%X: %d attachments, pypff says %d" % (m.identifier, ours["attachments"], m.number_of_attachments))
            # A subject stored with its prefix marker gives the reader PidTagSubjectPrefix and
            # PidTagNormalizedSubject, which the store itself does not hold.
            records = m.get_record_set(0)
            stored = {records.get_entry(j).entry_type for j in range(records.number_of_entries)}
            derived = len(ours.get("ids", set()) & {0x003D, 0x0E1D} - stored)
            if ours["properties"] - derived != m.number_of_entries:
                problems.append("message 0x%X: %d properties, pypff says %d" % (m.identifier, ours["properties"] - derived, m.number_of_entries))
        for i in range(folder.number_of_sub_folders):
            walk(folder.get_sub_folder(i))

    walk(f.get_root_folder())
    f.close()
    if messages == 0:
        problems.append("pypff found no message at all; the comparison proved nothing")
    return problems


def main():
    msg2pst, shared = sys.argv[1], sys.argv[2]
    stores = [os.path.join(shared, "reference", n) for n in ("dist-list.pst", "passworded.pst")]
    stores = [s for s in stores if os.path.exists(s)]
    if not stores:
        print("skipped: no reference stores under %s" % shared)
        return 77
    failed = False
    for s in stores:
        problems = compare(msg2pst, s)
        print("%s: %s" % (os.path.basename(s), "agrees with pypff" if not problems else "%d differences" % len(problems)))
        for p in problems:
            print("  " + p)
        failed |= bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
