#!/usr/bin/env python3
"""msg2pst as scripts and people run it: help, usage errors and exit codes of every command,
and what convert leaves behind. usage: command_line_test.py MSG2PST GEN_MSG"""
import json
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

MSG2PST = GEN = None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run(*args, cwd=None):
    return subprocess.run([MSG2PST, *args], capture_output=True, cwd=cwd, timeout=120)


class Fixture(unittest.TestCase):
    MESSAGES, SEED = 3, 7  # the generated corpus

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.root = cls.tmp.name
        cls.corpus = os.path.join(cls.root, "corpus")
        os.mkdir(cls.corpus)
        subprocess.run([GEN, cls.corpus, str(cls.MESSAGES), "--seed", str(cls.SEED)], check=True,
                       capture_output=True)
        cls.msgs = sorted(os.path.join(cls.corpus, f) for f in os.listdir(cls.corpus))
        cls.pst = os.path.join(cls.root, "empty.pst")
        subprocess.run([MSG2PST, "create", cls.pst], check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()


class HelpAndUsage(Fixture):
    def test_help_of_every_command_goes_to_stdout_with_exit_0(self):
        for args, first in [
            (["--help"], b"usage: msg2pst COMMAND"),
            (["-h"], b"usage: msg2pst COMMAND"),
            (["convert", "--help"], b"usage: msg2pst convert"),
            (["convert", "--output", "x", "-h"], b"usage: msg2pst convert"),
            (["create", "--help"], b"usage: msg2pst create"),
            (["check", "-h"], b"usage: msg2pst check"),
            (["dump", "--help"], b"usage: msg2pst dump"),
            (["compare", "--help"], b"usage: msg2pst compare"),
        ]:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertTrue(r.stdout.startswith(first), r.stdout)
                self.assertEqual(r.stderr, b"")

    def test_usage_errors_exit_2_with_the_command_usage_on_stderr(self):
        out = os.path.join(self.root, "out-usage")
        for args, usage in [
            ([], b"usage: msg2pst COMMAND"),
            (["frobnicate"], b"usage: msg2pst COMMAND"),
            (["convert"], b"usage: msg2pst convert"),
            (["convert", "--output", out], b"usage: msg2pst convert"),
            (["convert", "--output"], b"usage: msg2pst convert"),
            (["convert", "--output", out, "--bogus", self.msgs[0]], b"usage: msg2pst convert"),
            (["convert", "--output", out, "--mode", "between", self.msgs[0]], b"usage: msg2pst convert"),
            (["convert", "--output", out, "--date-range", "2020-01-02..2020-01-01", "--mode",
              "between", self.msgs[0]], b"usage: msg2pst convert"),
            (["convert", "--output", out, "--into", self.pst, self.msgs[0]], b"usage: msg2pst convert"),
            (["convert", "--into"], b"usage: msg2pst convert"),
            (["convert", "--into", self.pst, "--max-store-size", "1G", self.msgs[0]], b"usage: msg2pst convert"),
            (["create"], b"usage: msg2pst create"),
            (["create", "a.pst", "b.pst"], b"usage: msg2pst create"),
            (["create", "a.pst", "--name"], b"usage: msg2pst create"),
            (["create", "a.pst", "--bogus"], b"usage: msg2pst create"),
            (["check"], b"usage: msg2pst check"),
            (["check", self.pst, self.pst], b"usage: msg2pst check"),
            (["check", "--bogus", self.pst], b"usage: msg2pst check"),
            (["dump"], b"usage: msg2pst dump"),
            (["dump", "--bogus", self.msgs[0]], b"usage: msg2pst dump"),
            (["dump", "--bogus", self.pst], b"usage: msg2pst dump"),
            (["dump", "--json", self.pst], b"usage: msg2pst dump"),
            (["compare"], b"usage: msg2pst compare"),
            (["compare", self.pst], b"usage: msg2pst compare"),
            (["compare", self.pst, self.pst, self.pst], b"usage: msg2pst compare"),
            (["compare", "--bogus", self.pst, self.pst], b"usage: msg2pst compare"),
            (["compare", self.pst, self.pst, "--b-root"], b"usage: msg2pst compare"),
        ]:
            with self.subTest(args=args):
                r = run(*args, cwd=self.root)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertIn(usage, r.stderr)
                self.assertEqual(r.stdout, b"")
        self.assertFalse(os.path.exists(out))
        self.assertFalse(os.path.exists(os.path.join(self.root, "a.pst")))

    def test_work_that_fails_exits_1_and_work_that_succeeds_exits_0(self):
        missing = os.path.join(self.root, "no-such-file")
        not_a_store = self.msgs[0]
        for args, code in [
            (["check", missing], 1),
            (["check", not_a_store], 1),
            (["dump", missing], 1),
            (["convert", "--output", self.root, missing], 1),
            (["create", os.path.join(missing, "x.pst")], 1),
            (["check", self.pst], 0),
            (["dump", self.pst], 0),
            (["dump", self.msgs[0]], 0),
            (["dump", "--json", self.msgs[0]], 0),
            (["--version"], 0),
        ]:
            with self.subTest(args=args):
                r = run(*args)
                self.assertEqual(r.returncode, code, r.stderr)


class Compare(Fixture):
    """Stores converted from the generated corpus: the same sources twice, and all but one."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()

        def convert(sources):
            out = tempfile.mkdtemp(dir=cls.root)
            r = run("convert", "--output", out, "--quiet", "--hierarchy", *sources)
            assert r.returncode == 0, r.stderr
            return os.path.join(out, os.listdir(out)[0], "Resultant.pst")

        cls.first, cls.again, cls.fewer = convert([cls.corpus]), convert([cls.corpus]), convert(cls.msgs[1:])
        # The converted folders are the chain of the corpus folder's path below the top.
        cls.root_path = cls.corpus.strip("/")

    def compare(self, *args):
        return run("compare", *args)

    def test_the_same_sources_converted_twice_are_equal(self):
        r = self.compare(self.first, self.again)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn(b"%d equal, 0 differ" % self.MESSAGES, r.stdout)
        self.assertIn(b"equal: B holds every message of A, and nothing more", r.stdout)
        doc = json.loads(self.compare("--json", self.first, self.again).stdout)
        self.assertEqual((doc["equal"], doc["differences"], doc["summary"]["equal"]), (True, [], self.MESSAGES))

    def test_a_missing_message_is_printed_and_exits_1_and_subset_goes_the_other_way(self):
        root = ["--a-root", self.root_path, "--b-root", self.root_path]
        r = self.compare(*root, self.first, self.fewer)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn(b"message missing in B:", r.stdout)
        doc = json.loads(self.compare("--json", *root, self.first, self.fewer).stdout)
        self.assertEqual([d["kind"] for d in doc["differences"]], ["message missing"])
        place = doc["differences"][0]["a"]
        self.assertEqual(place["folder"], "")
        self.assertTrue(place["node"].startswith("0x"))
        self.assertFalse(doc["equal"])
        # The smaller store is a subset of the larger one, not the other way round.
        self.assertEqual(self.compare("--subset", *root, self.fewer, self.first).returncode, 0)
        self.assertEqual(self.compare(*root, self.fewer, self.first).returncode, 1)

    def test_stores_that_cannot_be_compared_exit_2_with_the_reason_on_stderr(self):
        missing = os.path.join(self.root, "no-such.pst")
        for args in ([missing, self.first], [self.first, self.msgs[0]],
                     ["--b-root", "No such folder", self.first, self.again],
                     ["--json", "--a-root", "No/such", self.first, self.again]):
            with self.subTest(args=args):
                r = self.compare(*args)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertTrue(r.stderr.startswith(b"msg2pst compare: "), r.stderr)
                self.assertEqual(r.stdout, b"")


class Dump(Fixture):
    def test_a_message_and_its_copy_in_a_store_print_their_properties_alike(self):
        out = tempfile.mkdtemp(dir=self.root)
        self.assertEqual(run("convert", "--output", out, self.msgs[0]).returncode, 0)
        store = os.path.join(out, os.listdir(out)[0], "Resultant.pst")
        msg_lines = run("dump", self.msgs[0]).stdout.decode().splitlines()
        pst_lines = run("dump", store).stdout.decode().splitlines()
        for name in ("PidTagSubject", "PidTagMessageDeliveryTime", "PidTagBody"):
            with self.subTest(property=name):
                in_msg = {l.strip() for l in msg_lines if " %s = " % name in l}
                in_pst = {l.strip() for l in pst_lines if " %s = " % name in l}
                self.assertTrue(in_msg, name)
                self.assertTrue(in_msg & in_pst, (in_msg, in_pst))


class Convert(Fixture):
    def convert(self, *extra, sources=None):
        out = tempfile.mkdtemp(dir=self.root)
        r = run("convert", "--output", out, *extra, *(sources or self.msgs))
        return r, out

    def test_a_missing_output_folder_is_created_with_its_parents(self):
        out = os.path.join(self.root, "new", "deeper", "out")
        r = run("convert", "--output", out, *self.msgs)
        self.assertEqual(r.returncode, 0, r.stderr)
        runs = os.listdir(out)
        self.assertEqual(len(runs), 1)
        self.assertTrue(os.path.isfile(os.path.join(out, runs[0], "Resultant.pst")))
        # A file where the folder should be: exit 1, said why, nothing converted.
        blocked = os.path.join(self.root, "blocked")
        open(blocked, "w").close()
        r = run("convert", "--output", os.path.join(blocked, "out"), *self.msgs)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"could not be created", r.stderr)

    def test_the_log_is_the_windows_utf16_log_and_the_summary_points_to_it(self):
        log = os.path.join(self.root, "run-log.txt")
        broken = os.path.join(self.root, "broken.msg")
        with open(broken, "wb") as f:
            f.write(b"not a message")
        r, _ = self.convert("--log", log, sources=[*self.msgs, broken])
        self.assertEqual(r.returncode, 1, r.stderr)
        with open(log, "rb") as f:
            raw = f.read()
        self.assertEqual(raw[:2], b"\xff\xfe")
        text = raw[2:].decode("utf-16-le")
        self.assertTrue(text.startswith("*" * 149 + "\r\n\r\n"))
        self.assertIn("Output folder: ", text)
        for m in self.msgs:
            self.assertIn(m + " saving...\r\n", text)
        self.assertIn(broken + " could not be converted: ", text)
        self.assertIn("Conversion process completed.\r\n", text)
        self.assertIn(b"1 file could not be converted; the log lists it.", r.stdout)
        self.assertIn(("the log is " + log).encode(), r.stdout)
        # Without --log the summary says where the failure really is.
        r, _ = self.convert(sources=[*self.msgs, broken])
        self.assertEqual(r.returncode, 1)
        self.assertNotIn(b"the log", r.stdout)
        self.assertIn(b"1 file could not be converted; it is printed above.", r.stdout)
        self.assertIn(broken.encode() + b": could not be converted", r.stderr)
        # A log that cannot be created stops the run before it starts.
        r, out = self.convert("--log", os.path.join(self.root, "no-dir", "log.txt"))
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"the log", r.stderr)
        self.assertEqual(os.listdir(out), [])

    def test_the_report_has_a_record_per_source_file_and_the_totals(self):
        src = os.path.join(self.root, "report-src")
        odd = os.path.join(src.encode(), b"caf\xe9")  # a folder name that is not UTF-8
        os.makedirs(odd)
        for i, m in enumerate(self.msgs):
            shutil.copy(m, os.path.join(odd, b"m%d.msg" % i))
        with open(os.path.join(src, "broken.msg"), "wb") as f:
            f.write(b"not a message")
        missing = os.path.join(self.root, "missing.msg")
        report = os.path.join(self.root, "report.json")
        r, _ = self.convert("--hierarchy", "--report", report, sources=[src, missing])
        self.assertEqual(r.returncode, 1, r.stderr)
        with open(report, encoding="utf-8") as f:
            doc = json.load(f)
        self.assertTrue(doc["store_finished"])
        self.assertTrue(os.path.isfile(doc["store"]))
        by_path = {os.fsencode(f["path"]): f for f in doc["files"]}
        for i in range(len(self.msgs)):
            rec = by_path[os.path.join(odd, b"m%d.msg" % i)]  # the exact bytes come back
            self.assertEqual(rec["outcome"], "saved")
            self.assertIsNone(rec["reason"])
            self.assertTrue(rec["folder"].endswith("report-src\\caf\ufffd"), rec["folder"])
        broken = by_path[os.path.join(src, "broken.msg").encode()]
        self.assertEqual(broken["outcome"], "failed")
        self.assertTrue(broken["reason"])
        self.assertIsNone(broken["folder"])
        self.assertEqual(by_path[missing.encode()]["outcome"], "missing")
        self.assertEqual(doc["totals"], {"files": len(self.msgs) + 2, "saved": len(self.msgs), "failed": 1,
                                         "skipped": 0, "not_converted": 0, "missing": 1,
                                         "unsearched_folders": 0, "messages_saved": len(self.msgs),
                                         "messages_failed": 1, "messages_skipped": 0, "messages_duplicate": 0,
                                         "mboxes_in_doubt": 0})

    def test_the_report_tells_messages_left_out_by_the_date_filter(self):
        report = os.path.join(self.root, "report-dates.json")
        r, _ = self.convert("--report", report, "--date-range", "1990-01-01..1990-01-02", "--mode", "between")
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(report, encoding="utf-8") as f:
            doc = json.load(f)
        self.assertEqual([f["outcome"] for f in doc["files"]], ["skipped"] * len(self.msgs))
        self.assertEqual(doc["totals"]["skipped"], len(self.msgs))
        self.assertEqual(doc["totals"]["saved"], 0)

    def test_no_progress_when_stderr_is_not_a_terminal(self):
        r, _ = self.convert()
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn(b"\r", r.stderr)
        self.assertNotIn(b"msg/s", r.stderr)

    def test_progress_on_a_terminal_and_none_with_quiet(self):
        def on_pty(*extra):
            out = tempfile.mkdtemp(dir=self.root)
            pid, fd = pty.fork()
            if pid == 0:
                os.execv(MSG2PST, [MSG2PST, "convert", "--output", out, *extra, *self.msgs])
            seen = b""
            while True:
                try:
                    if not select.select([fd], [], [], 60)[0]:
                        break
                    chunk = os.read(fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                seen += chunk
            _, status = os.waitpid(pid, 0)
            self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen)
            return seen
        seen = on_pty()
        self.assertIn(b"\r\x1b[K[0/%d]" % len(self.msgs), seen)
        self.assertIn(os.path.basename(self.msgs[0]).encode(), seen)
        quiet = on_pty("--quiet")
        self.assertNotIn(b"\x1b[K", quiet)
        self.assertIn(b"message(s) saved", quiet)


class Into(Fixture):
    """--into: the run's messages added to a store that exists; a store that cannot take them safely
    is refused with its reason and left byte for byte as it was."""

    def fresh_store(self, name):
        out = tempfile.mkdtemp(dir=self.root)
        r = run("convert", "--output", out, *self.msgs)
        self.assertEqual(r.returncode, 0, r.stderr)
        store = os.path.join(self.root, name)
        shutil.copyfile(os.path.join(out, os.listdir(out)[0], "Resultant.pst"), store)
        return store

    def folders(self, store):
        r = run("dump", store)
        return [line for line in r.stdout.decode("utf-8", "replace").splitlines() if "] " in line and " items," in line]

    def test_messages_are_added_flat_and_in_folders_and_what_the_store_held_stays(self):
        store = self.fresh_store("into.pst")
        before = os.path.join(self.root, "into-before.pst")
        shutil.copyfile(store, before)
        report = os.path.join(self.root, "into-report.json")
        r = run("convert", "--into", store, "--report", report, *self.msgs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(b"msg2pst: adding to " + os.path.abspath(store).encode(), r.stderr)
        self.assertIn(b"%d message(s) saved in %s" % (len(self.msgs), os.path.abspath(store).encode()), r.stdout)
        self.assertEqual(run("check", store).returncode, 0)
        r = run("compare", "--subset", before, store)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"%d only in B" % len(self.msgs), r.stdout)
        with open(report) as f:
            rep = json.load(f)
        self.assertEqual(rep["store"], os.path.abspath(store))
        self.assertTrue(all(rec["folder"] == "Inbox" for rec in rep["files"]), rep["files"])
        # With the folder hierarchy, twice: the second run finds the folders the first one made.
        for _ in range(2):
            r = run("convert", "--into", store, "--hierarchy", *self.msgs)
            self.assertEqual(r.returncode, 0, r.stderr)
        after_two = self.folders(store)
        self.assertEqual(run("check", store).returncode, 0)
        r = run("compare", "--subset", before, store)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn(b"%d only in B" % (3 * len(self.msgs)), r.stdout)
        r = run("convert", "--into", store, "--hierarchy", *self.msgs)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(self.folders(store)), len(after_two))

    def test_a_store_that_cannot_take_messages_safely_is_refused_untouched(self):
        import fcntl
        import struct
        missing = os.path.join(self.root, "no-such.pst")
        damaged = self.fresh_store("damaged.pst")
        with open(damaged, "r+b") as f:
            nbt_root = struct.unpack_from("<Q", f.read(0x100), 0xB4 + 0x24 + 8)[0]
            f.seek(nbt_root)
            f.write(b"\xa5" * 512)
        not_a_store = os.path.join(self.root, "not-a-store.pst")
        with open(not_a_store, "wb") as f:
            f.write(b"hello" * 1000)
        locked = self.fresh_store("locked.pst")
        cases = [(missing, b"no store file"), (damaged, b"could not be opened"),
                 (not_a_store, b"could not be opened"), (locked, b"open in another program")]
        ansi = os.path.join(os.environ.get("VELMORA_SHARED_DIR", ""), "reference", "ansi", "pstsdk_test_ansi.pst")
        if os.path.isfile(ansi):
            copy = os.path.join(self.root, "ansi.pst")
            shutil.copyfile(ansi, copy)
            cases.append((copy, b"ANSI"))
        holder = open(locked, "rb")
        fcntl.flock(holder, fcntl.LOCK_SH)
        try:
            for store, why in cases:
                with self.subTest(store=store):
                    old = read_bytes(store) if os.path.exists(store) else None
                    r = run("convert", "--into", store, *self.msgs)
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn(why, r.stdout + r.stderr)
                    if old is not None:
                        self.assertEqual(read_bytes(store), old)
        finally:
            holder.close()


def read_stderr_until(proc, text, timeout=60):
    """Reads the process's stderr until a line holds `text`; what was read, or None at its end."""
    seen = b""
    while True:
        if not select.select([proc.stderr], [], [], timeout)[0]:
            return None
        chunk = os.read(proc.stderr.fileno(), 4096)
        if not chunk:
            return None
        seen += chunk
        if text in seen:
            return seen


class LongRuns(Fixture):
    """Runs long enough to be stopped, killed, or to fill a small file system."""
    MESSAGES, SEED = 400, 11

    def start(self, *extra):
        out = tempfile.mkdtemp(dir=self.root)
        proc = subprocess.Popen([MSG2PST, "convert", "--output", out, *extra, self.corpus],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: (proc.poll() is None and proc.kill(), proc.wait(), proc.stdout.close(),
                                 proc.stderr.close()))
        return proc, out

    def stores(self, out):
        return sorted(f for d in os.listdir(out) for f in os.listdir(os.path.join(out, d)))

    def test_a_second_signal_of_either_kind_ends_the_run_at_once_with_the_status_of_the_first(self):
        for first, second in [(signal.SIGTERM, signal.SIGINT), (signal.SIGINT, signal.SIGTERM),
                              (signal.SIGTERM, signal.SIGTERM), (signal.SIGINT, signal.SIGINT)]:
            with self.subTest(first=first.name, second=second.name):
                for attempt in range(5):
                    proc, out = self.start()
                    self.assertIsNotNone(read_stderr_until(proc, b"msg2pst: writing "))
                    proc.send_signal(first)
                    # The first signal is taken (the run says so); the run is then held still, so
                    # that the second one surely comes while it is stopping.
                    self.assertIsNotNone(read_stderr_until(proc, b"a second signal ends the run at once"))
                    proc.send_signal(signal.SIGSTOP)
                    if proc.poll() is None:
                        break
                    proc.wait()  # the stop was over before it could be held: try again
                else:
                    self.skipTest("every run stopped before the second signal could be sent")
                proc.send_signal(second)
                proc.send_signal(signal.SIGCONT)
                stdout, stderr = proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 128 + first, stderr)
                self.assertIn(b"a second signal ended the run at once", stderr)
                self.assertNotIn(b"message(s) saved", stdout)  # ended before the closing line
                self.assertEqual(self.stores(out), ["Resultant (unfinished).pst"])

    def test_a_killed_run_leaves_no_report_and_a_finished_one_leaves_only_the_report(self):
        folder = tempfile.mkdtemp(dir=self.root)
        report = os.path.join(folder, "report.json")
        with open(report, "w") as f:
            f.write("an earlier run's report")
        proc, _ = self.start("--report", report)
        self.assertIsNotNone(read_stderr_until(proc, b"msg2pst: writing "))
        proc.kill()
        proc.wait()
        # Neither an empty report nor the earlier one that could be taken for this run's (where the
        # file system has no unnamed files, the unfinished one stays as "report.json.partial-...").
        self.assertEqual([f for f in os.listdir(folder) if ".partial-" not in f], [])
        r = run("convert", "--output", tempfile.mkdtemp(dir=self.root), "--report", report, self.corpus)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual([f for f in os.listdir(folder) if ".partial-" not in f], ["report.json"])
        with open(report, encoding="utf-8") as f:
            self.assertEqual(json.load(f)["totals"]["saved"], 400)
        # A report where a folder is: refused before the run starts.
        r = run("convert", "--output", tempfile.mkdtemp(dir=self.root), "--report", folder, self.corpus)
        self.assertEqual(r.returncode, 1)
        self.assertIn(b"could not be created: Is a directory", r.stderr)

    def test_a_log_that_cannot_be_written_is_said_once_and_the_summary_points_to_stderr(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        mnt = tempfile.mkdtemp(dir=self.root)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4k", "tmpfs", mnt], capture_output=True).returncode:
            self.skipTest("this process may not mount a file system")
        self.addCleanup(subprocess.run, ["umount", "-l", mnt], capture_output=True)
        log = os.path.join(mnt, "run.log")
        broken = os.path.join(self.root, "broken.msg")
        with open(broken, "wb") as f:
            f.write(b"not a message")
        out = tempfile.mkdtemp(dir=self.root)
        r = run("convert", "--output", out, "--log", log, self.corpus, broken)
        self.assertEqual(r.returncode, 1, r.stderr)
        said = b"msg2pst: the log " + log.encode() + b" could not be written: No space left on device"
        self.assertEqual(r.stderr.count(said), 1, r.stderr)
        self.assertIn(broken.encode() + b": could not be converted", r.stderr)
        self.assertIn(b"400 message(s) saved, 1 failed", r.stdout)
        self.assertIn(b"1 file could not be converted; it is printed above.", r.stdout)
        self.assertIn(b"the log " + log.encode() + b" is incomplete (No space left on device); see standard error",
                      r.stdout)
        with open(log, "rb") as f:
            raw = f.read()
        self.assertLessEqual(len(raw), 4096)
        self.assertTrue(raw[2:].decode("utf-16-le").endswith(" saving...\r\n"))  # whole lines only


if __name__ == "__main__":
    MSG2PST, GEN = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    del sys.argv[1:3]
    unittest.main(verbosity=1)
