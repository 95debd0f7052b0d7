#!/usr/bin/env python3
"""msg2pst convert --max-store-size and --skip-duplicates as people run them: the size option's
forms, a run split into stores (message files in their folder tree, an mbox, a message larger than
the limit) and messages met twice (files copied under other names, one message as .msg and as
.eml, one message in two mboxes). usage: split_and_duplicates_test.py MSG2PST GEN_MSG"""
import base64
import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

MSG2PST = GEN = None
MIB = 1 << 20
LIMIT = 16 * MIB

try:
    import pypff
except ImportError:
    pypff = None


def run(*args):
    return subprocess.run([MSG2PST, *args], capture_output=True, timeout=600)


def convert(out, *args):
    """Runs convert with a report and a log; (process, report, log text, the run's folder)."""
    os.makedirs(out, exist_ok=True)
    report, log = os.path.join(out, "report.json"), os.path.join(out, "run.log")
    r = run("convert", "--quiet", "--output", out, "--report", report, "--log", log, *args)
    with open(report) as f:
        rep = json.load(f)
    with open(log, "rb") as f:
        text = f.read()[2:].decode("utf-16-le")
    folders = [d for d in glob.glob(os.path.join(out, "MSG_TO_PST*")) if os.path.isdir(d)]
    return r, rep, text, folders[0] if len(folders) == 1 else None


def series(folder):
    """The stores of a split run in their order: Resultant.pst, Resultant_2.pst, ..."""
    names = sorted(os.listdir(folder), key=lambda n: int(re.sub(r"\D", "", n) or 1))
    return [os.path.join(folder, n) for n in names if n.endswith(".pst")]


def store_folders(path):
    """{folder path below the top of personal folders: [subjects]}, as pypff reads the store."""
    f = pypff.file()
    f.open(path)
    top = next(f.get_root_folder().get_sub_folder(i) for i in range(f.get_root_folder().number_of_sub_folders)
               if f.get_root_folder().get_sub_folder(i).name == "Top of Personal Folders")
    out = {}

    def walk(folder, at):
        out[at] = [folder.get_sub_message(i).subject for i in range(folder.number_of_sub_messages)]
        for i in range(folder.number_of_sub_folders):
            sub = folder.get_sub_folder(i)
            walk(sub, at + "\\" + sub.name if at else sub.name)

    walk(top, "")
    return out


def eml(message_id, subject, body, attachment=b"", sender="ann@example.com", date="Tue, 02 Mar 2021 10:00:00 +0000"):
    lines = ["From: Ann <%s>" % sender, "To: Bob <bob@example.com>", "Subject: " + subject, "Date: " + date]
    if message_id:
        lines.append("Message-ID: " + message_id)
    lines.append("MIME-Version: 1.0")
    if not attachment:
        return ("\r\n".join(lines + ["Content-Type: text/plain; charset=utf-8", "", body, ""])).encode()
    data = base64.encodebytes(attachment).decode().replace("\n", "\r\n")
    return ("\r\n".join(lines + [
        'Content-Type: multipart/mixed; boundary="b"', "", "--b", "Content-Type: text/plain; charset=utf-8", "",
        body, "--b", "Content-Type: application/octet-stream",
        'Content-Disposition: attachment; filename="data.bin"', "Content-Transfer-Encoding: base64", "", data,
        "--b--", ""])).encode()


def mbox(*messages):
    return b"".join(b"From sender@example.com Tue Mar  2 10:00:00 2021\r\n" + m + b"\r\n" for m in messages)


class Fixture(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def generate(self, name, count, *options):
        folder = os.path.join(self.root, name)
        subprocess.run([GEN, folder, str(count), *options], check=True, capture_output=True)
        return folder

    def write(self, name, data):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def assert_stores_whole(self, stores, oversized=()):
        """Each store checks, and is at most the limit on disk unless it holds an oversized message."""
        for s in stores:
            r = run("check", s)
            self.assertEqual(r.returncode, 0, r.stdout[-2000:])
            if os.path.basename(s) not in oversized:
                self.assertLessEqual(os.path.getsize(s), LIMIT, s)


class SizeOption(Fixture):
    def test_sizes_in_bytes_or_with_a_suffix_and_nothing_below_16_mib(self):
        msg = glob.glob(os.path.join(self.generate("one", 1), "*.msg"))[0]
        too_small = b"--max-store-size must be at least 16M (16777216 bytes)"
        no_size = b"--max-store-size takes a size in bytes, or with K, M or G (powers of 1024): 20G"
        for value, error in [
            ("16777216", None), ("16384K", None), ("16384k", None), ("16M", None), ("1G", None), ("50g", None),
            ("16777215", too_small), ("16383K", too_small), ("15M", too_small), ("0", too_small), ("0G", too_small),
            ("", no_size), ("M", no_size), ("16MB", no_size), ("16 M", no_size), ("1.5G", no_size),
            ("-16M", no_size), ("16T", no_size), ("twenty", no_size), ("99999999999999999999G", no_size),
            ("0x1000000", no_size),
        ]:
            with self.subTest(value=value):
                out = os.path.join(self.root, "out-" + str(len(os.listdir(self.root))))
                r = run("convert", "--quiet", "--output", out, "--max-store-size", value, msg)
                if error is None:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn(b"1 message(s) saved", r.stdout)
                else:
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn(error, r.stderr)
                    self.assertIn(b"usage: msg2pst convert", r.stderr)
                    self.assertFalse(os.path.exists(out))
        r = run("convert", "--quiet", "--output", self.root, msg, "--max-store-size")
        self.assertEqual(r.returncode, 2, r.stderr)


@unittest.skipIf(pypff is None, "python3-pypff is not installed")
class Split(Fixture):
    def test_a_tree_of_message_files_split_keeps_each_in_its_folder_in_the_store_the_report_names(self):
        src = self.generate("src", 420, "--seed", "11", "--attach-bytes", "100000", "--tree", "2")
        r, rep, log, folder = convert(os.path.join(self.root, "out"), "--hierarchy", "--max-store-size", "16M", src)
        self.assertEqual(r.returncode, 0, r.stderr)
        stores = series(folder)
        self.assertGreaterEqual(len(stores), 3)
        self.assertEqual([os.path.basename(s) for s in stores],
                         ["Resultant.pst"] + ["Resultant_%d.pst" % n for n in range(2, len(stores) + 1)])
        self.assert_stores_whole(stores)
        self.assertEqual(rep["store"], stores[-1])
        self.assertTrue(rep["store_finished"])
        self.assertIn(b"%s: 420 message(s) saved in %d stores, 0 failed" % (folder.encode(), len(stores)), r.stdout)
        # Every message once, in the store its record names, in the folder its record names.
        contents = {s: store_folders(s) for s in stores}
        empty = os.path.join(self.root, "empty.pst")
        run("create", empty)
        standard = store_folders(empty)
        for s in stores[1:]:
            # A later store holds the folders its messages need, and no other but the standard ones.
            folders = contents[s]
            for path, subjects in folders.items():
                if path not in standard and not subjects:
                    self.assertTrue(any(p.startswith(path + "\\") and folders[p] for p in folders), (s, path))
        found = sorted(subject for folders in contents.values() for subjects in folders.values() for subject in subjects)
        self.assertEqual(len(found), 420)
        self.assertEqual(len(set(found)), 420)
        for record in rep["files"]:
            index = int(re.search(r"message-(\d+)\.msg$", record["path"]).group(1))
            subjects = contents[record["store"]][record["folder"]]
            self.assertEqual(sum(1 for s in subjects if s.startswith("Message %d:" % index)), 1, record)
            self.assertIn(" saving... (%s)" % os.path.basename(record["store"]), log)
        for n in range(1, len(stores)):
            self.assertRegex(log, r"%s is finished with \d+ message\(s\); the next messages go into %s\." %
                             (re.escape(os.path.basename(stores[n - 1])), re.escape(os.path.basename(stores[n]))))

    def test_an_mbox_split_across_stores_and_a_message_larger_than_the_limit_with_a_store_of_its_own(self):
        # 24 messages of 1.5 MB and, in the middle, one of 17 MiB: no store but its own can hold it.
        messages = [eml("<m%d@example.com>" % i, "message %d" % i, "body %d" % i, os.urandom(1_500_000))
                    for i in range(1, 25)]
        messages.insert(12, eml("<large@example.com>", "large", "the large one", os.urandom(17 * MIB)))
        box = self.write("mail/box.mbox", mbox(*messages))
        r, rep, log, folder = convert(os.path.join(self.root, "out"), "--max-store-size", "16M", box)
        self.assertEqual(r.returncode, 0, r.stderr)
        stores = series(folder)
        record = rep["files"][0]
        self.assertEqual((record["messages_saved"], record["messages_found"]), (25, 25))
        # The ranges of the mbox's messages each store holds, in order, one after the other.
        ranges = record["stores"]
        self.assertEqual([x["store"] for x in ranges], stores)
        self.assertEqual(ranges[0]["first"], 1)
        self.assertEqual(ranges[-1]["last"], 25)
        for a, b in zip(ranges, ranges[1:]):
            self.assertEqual(b["first"], a["last"] + 1)
        alone = [x for x in ranges if x["first"] == x["last"] == 13]
        self.assertEqual(len(alone), 1, ranges)
        self.assertIn("%s: message 13 is larger than the store size limit: %s holds it alone." %
                      (box, os.path.basename(alone[0]["store"])), log)
        self.assert_stores_whole(stores, oversized=[os.path.basename(alone[0]["store"])])
        for x in ranges:
            inbox = store_folders(x["store"])["Inbox"]
            self.assertEqual(sorted(inbox), sorted("large" if i == 13 else "message %d" % (i if i < 13 else i - 1)
                                                   for i in range(x["first"], x["last"] + 1)))


class Duplicates(Fixture):
    def dump_fields(self, msg):
        """The fields of a generated .msg that an .eml of the same mail carries."""
        text = run("dump", msg).stdout.decode()
        field = lambda name: json.loads(re.search(r" %s = (\".*\")$" % name, text, re.M).group(1))
        submit = re.search(r" PidTagClientSubmitTime = (\S+)", text).group(1)
        recipients = re.findall(r'PidTagDisplayName = (".*")\n.*\n  \S+ \S+ +PidTagEmailAddress = (".*")\n.*\n'
                                r'  \S+ \S+ +PidTagRecipientType = (\d)', text)
        return field("PidTagSubject"), field("PidTagSenderName"), field("PidTagSenderEmailAddress"), \
            field("PidTagBody"), submit, [(json.loads(n), json.loads(a), t) for n, a, t in recipients]

    def as_eml(self, msg):
        subject, name, address, body, submit, recipients = self.dump_fields(msg)
        date = subprocess.run(["date", "-u", "-R", "-d", submit], capture_output=True, text=True, check=True).stdout.strip()
        head = ["From: %s <%s>" % (name, address), "Date: " + date, "Subject: =?utf-8?b?%s?=" %
                base64.b64encode(subject.encode()).decode(), "MIME-Version: 1.0",
                "Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: 8bit"]
        for kind, header in (("1", "To"), ("2", "Cc")):
            people = ["%s <%s>" % (n, a) for n, a, t in recipients if t == kind]
            if people:
                head.append("%s: %s" % (header, ", ".join(people)))
        return "\r\n".join(head).encode() + b"\r\n\r\n" + body.encode()

    def test_each_message_met_again_is_left_out_counted_logged_with_the_file_it_repeats_and_reported(self):
        src = self.generate("src", 6, "--seed", "5")
        originals = sorted(glob.glob(os.path.join(src, "*.msg")))
        # The same files under other names; one without attachments again as an .eml.
        copies = []
        for m in originals:
            with open(m, "rb") as f:
                copies.append(self.write("copies/copy of %s" % os.path.basename(m), f.read()))
        plain = next(m for m in originals if b"attachment #" not in run("dump", m).stdout)
        as_eml = self.write("exported/plain.eml", self.as_eml(plain))
        # One message with a Message-ID in two mboxes, and again as an .eml; the same Message-ID
        # sent at another time is another message.
        shared = eml("<same@example.com>", "shared", "the shared message")
        later = eml("<same@example.com>", "shared", "the shared message", date="Tue, 02 Mar 2021 10:00:01 +0000")
        box1 = self.write("mail/one.mbox", mbox(eml("<a@example.com>", "a", "only in one"), shared))
        box2 = self.write("mail/two.mbox", mbox(shared, later, eml("<b@example.com>", "b", "only in two")))
        shared_eml = self.write("mail/shared.eml", shared)
        sources = originals + copies + [as_eml, box1, box2, shared_eml]
        r, rep, log, folder = convert(os.path.join(self.root, "out"), "--skip-duplicates", *sources)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Saved once each: the six originals, "a", "shared", the later "shared", "b".
        self.assertEqual(rep["totals"]["messages_saved"], 10)
        self.assertEqual(rep["totals"]["messages_duplicate"], 9)
        self.assertEqual(rep["totals"]["messages_skipped"], 0)
        self.assertIn(b"10 message(s) saved, 0 failed, 9 left out as duplicates", r.stdout)
        self.assertIn(b"9 message(s) left out as the same as one saved before; the log lists them.", r.stdout)
        records = {x["path"]: x for x in rep["files"]}
        expected = {copy: original for copy, original in zip(copies, originals)}
        expected[as_eml] = plain
        expected[shared_eml] = box1 + ": message 2"
        for path, first in expected.items():
            with self.subTest(path=path):
                self.assertEqual(records[path]["outcome"], "skipped")
                self.assertEqual(records[path]["duplicate_of"], first)
                self.assertIn("%s is the same message as %s: not saved again" % (path, first), log)
                self.assertNotIn(path + " saving...", log)
                self.assertIn(("msg2pst: %s: not saved, the same message as %s\n" % (path, first)).encode(), r.stderr)
        self.assertEqual(records[box2]["duplicate_messages"], [{"message": 1, "duplicate_of": box1 + ": message 2"}])
        self.assertIn("%s: message 1 is the same message as %s: message 2: not saved again" % (box2, box1), log)
        self.assertNotIn("duplicate_messages", records[box1])
        self.assertEqual((records[box2]["messages_saved"], records[box2]["messages_duplicate"],
                          records[box2]["messages_found"]), (2, 1, 3))
        subjects = sorted(s for ss in store_folders(series(folder)[0]).values() for s in ss) if pypff else None
        if subjects is not None:
            self.assertEqual(len(subjects), 10)
        # Without the option every one of them is saved.
        r, rep, _, _ = convert(os.path.join(self.root, "all"), *sources)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual((rep["totals"]["messages_saved"], rep["totals"]["messages_duplicate"]), (19, 0))


if __name__ == "__main__":
    MSG2PST, GEN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
    unittest.main(verbosity=1)
