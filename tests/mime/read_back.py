#!/usr/bin/python3
"""Reads a store made from .eml files back through three independent readers (pypff, readpst,
pffexport) and compares each message with what Python's own MIME parser finds in its source:
subject, sender, recipients, plain body, whether there is an HTML body, attachment names and sizes.
Every source must appear in every folder it was converted into (the Inbox and the mbox folder).

usage: read_back.py STORE WORKDIR SOURCE.eml...
Prints one line per mismatch and "checked N messages"; exit 1 on any mismatch."""
import email
import email.policy
import os
import subprocess
import sys

import pypff

problems = []


def problem(text):
    problems.append(text)
    print("MISMATCH", text)


def norm(text):
    return " ".join((text or "").split())


def expected(path):
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    e = {"file": os.path.basename(path), "subject": str(msg["subject"] or "")}
    frm = msg["from"].addresses[0] if msg["from"] and msg["from"].addresses else None
    e["sender_name"] = (frm.display_name or frm.addr_spec) if frm else ""
    e["sender_addr"] = frm.addr_spec if frm else ""
    e["to"] = sorted(a.addr_spec for h in ("to", "cc") for a in (msg[h].addresses if msg[h] else ()))
    e["bcc"] = sorted(a.addr_spec for a in (msg["bcc"].addresses if msg["bcc"] else ()))
    ctype = msg.get_content_type()
    signed = ctype == "multipart/signed" and "pkcs7" in (msg.get_param("protocol") or "")
    root = msg.get_payload(0) if signed else msg
    plain = root.get_body(preferencelist=("plain",)) if root.is_multipart() or root.get_content_type() == "text/plain" else None
    html = root.get_body(preferencelist=("html",)) if root.is_multipart() or root.get_content_type() == "text/html" else None
    e["plain"] = norm(plain.get_content()) if plain is not None else None
    e["has_html"] = html is not None
    atts = []
    if signed:
        atts.append(("smime.p7m", None))
    else:
        for part in msg.walk():
            if part.is_multipart() or part is plain or part is html:
                continue
            if part.get_content_type() == "message/rfc822":
                atts.append((None, None))  # embedded: named by its subject
                continue
            if part.get_content_maintype() == "message":
                continue
            try:
                data = part.get_payload(decode=True) or b""
            except Exception:
                data = None
            atts.append((part.get_filename(), len(data) if data is not None else None))
        # message/rfc822 parts appear with their inner parts in walk(); drop the inner ones.
        atts = top_level_attachments(msg, plain, html)
    e["attachments"] = atts
    return e


def top_level_attachments(msg, plain, html):
    out = []

    def visit(part):
        if part.get_content_type() == "message/rfc822":
            out.append((None, None))
            return
        if part.is_multipart():
            for p in part.get_payload():
                visit(p)
            return
        if part is plain or part is html:
            return
        data = part.get_payload(decode=True) or b""
        out.append((part.get_filename(), len(data)))

    visit(msg)
    return out


def by_subject(expect, found, reader, what):
    for e in expect:
        hits = [m for m in found if norm(m["subject"]) == norm(e["subject"])]
        if len(hits) != what:
            problem(f"{reader}: {e['file']}: found {len(hits)} messages with subject {e['subject']!r}, want {what}")
            continue
        for m in hits:
            for key in m:
                if key == "subject":
                    continue
                want = e.get(key)
                if key == "attachments":
                    got = m[key]
                    if len(got) != len(want):
                        problem(f"{reader}: {e['file']}: {len(got)} attachments, want {len(want)}: {got} / {want}")
                        continue
                    for (gname, gsize), (wname, wsize) in zip(got, want):
                        if wname is not None and gname is not None and gname != wname:
                            problem(f"{reader}: {e['file']}: attachment {gname!r}, want {wname!r}")
                        if wsize is not None and gsize is not None and gsize != wsize:
                            problem(f"{reader}: {e['file']}: attachment {wname} has {gsize} bytes, want {wsize}")
                    continue
                if want is not None and m[key] != want:
                    problem(f"{reader}: {e['file']}: {key} is {m[key]!r}, want {want!r}")


def entry(record_sets, tag):
    for rs in record_sets:
        for en in rs.entries:
            if en.entry_type == tag:
                return en
    return None


def read_pypff(path):
    found = []
    f = pypff.file()
    f.open(path)

    def walk(folder):
        for i in range(folder.number_of_sub_messages):
            m = folder.get_sub_message(i)
            plain = m.plain_text_body
            atts = []
            for k in range(m.number_of_attachments):
                a = m.get_attachment(k)
                name = entry(a.record_sets, 0x3707)
                method = entry(a.record_sets, 0x3705)
                embedded = method is not None and method.data_as_integer == 5
                atts.append((None if embedded else (name.data_as_string if name else None),
                             None if embedded else a.size))
            found.append({"subject": m.subject or "",
                          "sender_name": m.sender_name or "",
                          "plain": norm(plain.decode("utf-8", "replace")) if plain else None,
                          "has_html": bool(m.html_body),
                          "attachments": atts})
        for i in range(folder.number_of_sub_folders):
            walk(folder.get_sub_folder(i))

    walk(f.get_root_folder())
    f.close()
    return found


def read_readpst(path, work):
    out = os.path.join(work, "readpst")
    os.makedirs(out, exist_ok=True)
    # One job: with -e, readpst may write a folder's messages from several processes at once.
    run = subprocess.run(["readpst", "-e", "-D", "-q", "-j", "0", "-o", out, path], capture_output=True)
    if run.returncode != 0:
        problem("readpst failed: " + run.stderr.decode(errors="replace"))
        return []
    found = []
    for root, _, files in os.walk(out):
        for name in files:
            with open(os.path.join(root, name), "rb") as fh:
                msg = email.message_from_binary_file(fh, policy=email.policy.default)
            frm = msg["from"].addresses[0] if msg["from"] and msg["from"].addresses else None
            rcpts = sorted(a.addr_spec for h in ("to", "cc") for a in (msg[h].addresses if msg[h] else ()))
            atts = sorted(p.get_filename() for p in msg.walk()
                          if not p.is_multipart() and p.get_filename())
            found.append({"subject": str(msg["subject"] or ""),
                          "sender_addr": frm.addr_spec if frm else "",
                          "to": rcpts,
                          "names": atts})
    return found


def read_pffexport(path, work):
    target = os.path.join(work, "pffexport")
    run = subprocess.run(["pffexport", "-m", "all", "-q", "-t", target, path], capture_output=True)
    if run.returncode != 0:
        problem("pffexport failed: " + run.stdout.decode(errors="replace") + run.stderr.decode(errors="replace"))
        return []
    found = []
    for root, dirs, files in os.walk(target + ".export"):
        if "OutlookHeaders.txt" not in files or os.path.basename(os.path.dirname(root)) == "Attachments":
            continue
        if "/Attachments/" in root:
            continue  # an embedded message
        subject = ""
        with open(os.path.join(root, "OutlookHeaders.txt"), encoding="utf-8", errors="replace") as fh:
            for line in fh:
                if line.startswith("Subject:"):
                    subject = line.split(":", 1)[1].strip()
        recipients = ""
        if "Recipients.txt" in files:
            with open(os.path.join(root, "Recipients.txt"), encoding="utf-8", errors="replace") as fh:
                recipients = fh.read()
        att_dir = os.path.join(root, "Attachments")
        count = len(os.listdir(att_dir)) if os.path.isdir(att_dir) else 0
        found.append({"subject": subject, "recipients_text": recipients, "attachment_count": count})
    return found


def same_pffexport_subject(got, want):
    """pffexport's OutlookHeaders.txt drops the first two bytes of a subject whose first character
    is not ASCII (pypff reads the same subject whole), so such a subject is matched without it."""
    got, want = norm(got), norm(want)
    if got == want:
        return True
    return bool(want) and ord(want[0]) > 127 and got.lstrip("\ufffd") == want[1:]


def main():
    store, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    expect = [expected(p) for p in sys.argv[3:]]

    # pypff: subject, sender, plain body, HTML presence, attachments with names and sizes.
    got = read_pypff(store)
    by_subject(expect, got, "pypff", 2)

    # readpst: sender address, To and Cc addresses, attachment file names.
    rp = read_readpst(store, work)
    rp_expect = []
    for e in expect:
        names = sorted(n for n, _ in e["attachments"] if n)
        rp_expect.append({"file": e["file"], "subject": e["subject"], "sender_addr": e["sender_addr"],
                          "to": e["to"], "names": None})
        for m in rp:
            if norm(m["subject"]) == norm(e["subject"]):
                for n in names:
                    if n not in m["names"]:
                        problem(f"readpst: {e['file']}: attachment {n!r} missing from {m['names']}")
    by_subject(rp_expect, rp, "readpst", 2)

    # pffexport: every recipient address (Bcc too), the number of attachments.
    px = read_pffexport(store, work)
    for e in expect:
        hits = [m for m in px if same_pffexport_subject(m["subject"], e["subject"])]
        if len(hits) != 2:
            problem(f"pffexport: {e['file']}: {len(hits)} messages, want 2; it found {[m['subject'] for m in px]}")
        for m in hits:
            for addr in e["to"] + e["bcc"]:
                if addr not in m["recipients_text"]:
                    problem(f"pffexport: {e['file']}: recipient {addr} missing")
            if m["attachment_count"] != len(e["attachments"]):
                problem(f"pffexport: {e['file']}: {m['attachment_count']} attachments, want {len(e['attachments'])}")

    print(f"checked {2 * len(expect)} messages, {len(problems)} mismatches")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
