#!/usr/bin/python3
"""Reads a store made from .eml files with winmail.dat parts back through two independent readers
(pypff and readpst) and compares each message with what it must show: its attachments (file name
and size, or the subject of an embedded message) and its RTF body, decompressed by the reader.

usage: tnef_read_back.py STORE WORKDIR EXPECT.json
EXPECT.json: [{"subject": ..., "rtf": text or null, "attachments": [{"name", "size"} | {"embedded"}]}]
Prints one line per mismatch and "checked N messages, M mismatches"; exit 1 on any mismatch."""
import email
import email.policy
import json
import os
import re
import subprocess
import sys

import pypff

problems = []


def problem(text):
    problems.append(text)
    print("MISMATCH", text)


def entry(record_sets, tag):
    for rs in record_sets:
        for en in rs.entries:
            if en.entry_type == tag:
                return en
    return None


def pypff_messages(path):
    found = {}
    f = pypff.file()
    f.open(path)

    def walk(folder):
        for i in range(folder.number_of_sub_messages):
            m = folder.get_sub_message(i)
            atts = []
            for k in range(m.number_of_attachments):
                a = m.get_attachment(k)
                method = entry(a.record_sets, 0x3705)
                if method is not None and method.data_as_integer == 5:
                    # pypff does not open an embedded message; the attachment's display name is
                    # the subject its writer gave it.
                    shown = entry(a.record_sets, 0x3001)
                    atts.append({"embedded": shown.data_as_string if shown else None})
                    continue
                name = entry(a.record_sets, 0x3707)
                atts.append({"name": name.data_as_string if name else None, "size": a.size})
            rtf = m.rtf_body
            found[m.subject or ""] = {"rtf": rtf.decode("latin-1").rstrip("\0") if rtf else None, "attachments": atts}
        for i in range(folder.number_of_sub_folders):
            walk(folder.get_sub_folder(i))

    walk(f.get_root_folder())
    f.close()
    return found


def readpst_messages(path, work):
    out = os.path.join(work, "readpst")
    os.makedirs(out, exist_ok=True)
    run = subprocess.run(["readpst", "-e", "-q", "-o", out, path], capture_output=True)
    if run.returncode != 0:
        problem("readpst failed: " + run.stderr.decode(errors="replace"))
        return {}
    found = {}
    for root, _, files in os.walk(out):
        for name in files:
            with open(os.path.join(root, name), "rb") as fh:
                msg = email.message_from_binary_file(fh, policy=email.policy.default)
            atts, rtf = [], None
            for part in msg.iter_attachments():
                if part.get_content_type() == "text/calendar":
                    continue  # readpst's rendering of a meeting request, not an attachment
                if part.get_content_type() == "message/rfc822":
                    # readpst begins an embedded message with a ">From " line, so its headers
                    # reach the parser as text: the subject is read from that text.
                    inner = part.get_payload(0).as_string() if part.is_multipart() else ""
                    subject = re.search(r"^Subject: (.*)$", inner, re.M)
                    atts.append({"embedded": subject.group(1).strip() if subject else None})
                    continue
                data = part.get_payload(decode=True) or b""
                if part.get_filename() == "rtf-body.rtf":
                    rtf = data.decode("latin-1").rstrip("\0")
                    continue
                atts.append({"name": part.get_filename(), "size": len(data)})
            found[str(msg["subject"] or "")] = {"rtf": rtf, "attachments": atts}
    return found


def key(attachment):
    return json.dumps(attachment, sort_keys=True)


def compare(reader, expect, found):
    for e in expect:
        m = found.get(e["subject"])
        if m is None:
            problem(f"{reader}: no message {e['subject']!r}; it found {sorted(found)}")
            continue
        if e["rtf"] is not None and m["rtf"] != e["rtf"]:
            problem(f"{reader}: {e['subject']}: RTF body {m['rtf']!r}, want {e['rtf']!r}")
        if e["rtf"] is None and m["rtf"]:
            problem(f"{reader}: {e['subject']}: an RTF body {m['rtf']!r} where none was sent")
        # readpst writes attachments in its own order: they are compared sorted.
        got_list, want_list = sorted(m["attachments"], key=key), sorted(e["attachments"], key=key)
        if len(got_list) != len(want_list):
            problem(f"{reader}: {e['subject']}: attachments {got_list}, want {want_list}")
            continue
        for got, want in zip(got_list, want_list):
            if got != want:
                problem(f"{reader}: {e['subject']}: attachment {got}, want {want}")


def main():
    store, work, expect_path = sys.argv[1:4]
    os.makedirs(work, exist_ok=True)
    with open(expect_path, encoding="utf-8") as f:
        expect = json.load(f)
    compare("pypff", expect, pypff_messages(store))
    compare("readpst", expect, readpst_messages(store, work))
    print(f"checked {len(expect)} messages, {len(problems)} mismatches")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
