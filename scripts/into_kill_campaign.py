#!/usr/bin/env python3
"""Kill campaign for `msg2pst convert --into`: adds a generated corpus to copies of existing stores
(the Outlook reference stores, and a store msg2pst made itself), kills the run at random moments and
on entering every fsync, stops it with SIGTERM, and judges each copy it left behind.

After every kill the copy must:
  - check: `msg2pst check` finds 0 errors, as written and as of its last commit (the file cut at
    the header's ibFileEof);
  - hold all it held before: `msg2pst compare --subset --whole-store ORIGINAL COPY` finds nothing
    missing, nothing differing, nothing in another folder and nothing unreadable;
  - hold at least the messages of the run's last commit on disk: the messages only in the copy
    are at least the last "committed N" of the run's commit trace (VELMORA_COMMIT_TRACE), and at
    most the corpus;
  - hold the new messages as the run writes them: every message of the copy is, property by
    property, in the store a whole run of the same kind (flat or --hierarchy) made from the same
    original;
  - not stay locked: for a sample of the copies (and for every one killed inside a commit, whose
    maps are marked for rebuilding), a second `--into` run adds a small corpus, ends with exit 0,
    and leaves a store that checks and holds the killed copy's messages plus the new ones.
A run stopped with SIGTERM must end as Stop ends it: exit 143, a store that checks, holds all it
held before plus exactly as many messages as the run said it saved.

Usage:
  into_kill_campaign.py --msg2pst BUILD/bin/msg2pst --gen BUILD/bin/velmora-gen-msg
                        [--reference DIR] [--files 300] [--checkpoint-messages 25]
                        [--random-kills 10] [--signal-stops 2] [--every-fsync STORE ...]
                        [--reopen-every 3] [--seed 1] [--work DIR] [--keep] [--quick]
--reference is the folder of reference stores (default: ../shared/reference beside the checkout);
every *.pst in it is used. --every-fsync names the stores (file names, "own" for the store msg2pst
made; by default hughbe_backup_with_rules.pst, passworded.pst, pstsdk_sample1.pst and own) whose
runs are killed on entering each of their fsyncs, flat and with --hierarchy; that needs strace, and
without it that part is skipped with a note. --quick is the small seeded version the
test suite runs: 3 reference stores and msg2pst's own, 100 files, every fsync for one store, a few
random kills and a SIGTERM stop each.
Exit 0 when every store left checks and holds all it held, 1 otherwise (also when a reference
store does not check before the campaign: --into refuses it), 77 when there are no reference stores.
"""
import argparse
import glob
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

OWN = "own"  # the name of the store msg2pst made, among the reference stores' file names
MODES = ("flat", "hierarchy")
QUICK_STORES = ("hughbe_backup_with_rules.pst", "pstsdk_sample1.pst", "passworded.pst")
QUICK_EVERY_FSYNC = ("hughbe_backup_with_rules.pst",)
FULL_EVERY_FSYNC = ("hughbe_backup_with_rules.pst", "pstsdk_sample1.pst", "passworded.pst", OWN)


def run_quiet(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def last_commit(trace):
    kept = 0
    try:
        with open(trace) as f:
            for line in f:
                if line.startswith("committed "):
                    kept = int(line.split()[1])
    except FileNotFoundError:
        pass
    return kept


def copy_store(src, dst):
    shutil.copyfile(src, dst)
    os.chmod(dst, 0o644)


class Tools:
    def __init__(self, msg2pst):
        self.msg2pst = msg2pst

    def check(self, store):
        """(True when 0 errors, the checker's output)."""
        p = run_quiet([self.msg2pst, "check", store])
        out = (p.stdout + p.stderr).decode("utf-8", "replace")
        m = re.search(r": (\d+) errors?,", out)
        return p.returncode == 0 and m is not None and int(m.group(1)) == 0, out.strip()

    def check_committed(self, store, scratch):
        """Checks the store as of its last commit (cut at ibFileEof); (ok, fAMapValid != 0)."""
        with open(store, "rb") as f:
            data = f.read()
        if len(data) < 0x200:
            return False, None
        (eof,) = struct.unpack_from("<Q", data, 0xB8)
        with open(scratch, "wb") as f:
            f.write(data[:eof])
        ok, _ = self.check(scratch)
        os.unlink(scratch)
        return ok, data[0xB4 + 0x44] != 0

    def compare(self, a, b):
        """The summary of `compare --json --subset --whole-store A B`, or None with the reason."""
        p = run_quiet([self.msg2pst, "compare", "--json", "--subset", "--whole-store", a, b])
        try:
            return json.loads(p.stdout.decode("utf-8", "replace"))["summary"], None
        except (ValueError, KeyError):
            return None, (p.stdout + p.stderr).decode("utf-8", "replace").strip()[-600:]


def holds_all(summary):
    """Whether B of a --subset comparison holds every message of A, unchanged, in its folder."""
    return summary is not None and all(summary[k] == 0 for k in ("differing", "missing", "moved", "unreadable"))


class Campaign:
    def __init__(self, args, work, tools):
        self.args, self.work, self.tools = args, work, tools
        self.results = []
        self.baselines = {}  # (store name, mode) -> {"took", "fsyncs", "full"}
        self.reopen_turn = 0

    # ---- runs

    def command(self, copy, mode, corpus=None):
        argv = [self.args.msg2pst, "convert", "--quiet", "--into", copy]
        if mode == "hierarchy":
            argv.append("--hierarchy")
        return argv + [corpus or self.args.corpus_dir]

    def env(self, run_dir):
        e = dict(os.environ)
        e["VELMORA_COMMIT_TRACE"] = os.path.join(run_dir, "commits")
        # Checkpoints inside these short runs, so that kills land in the middle of commits too.
        e["VELMORA_CHECKPOINT_MESSAGES"] = str(self.args.checkpoint_messages)
        return e

    def new_run(self, name, original):
        d = tempfile.mkdtemp(prefix="run-", dir=self.work)
        copy = os.path.join(d, name)
        copy_store(original, copy)
        return d, copy

    def done_with(self, run_dir):
        if not self.args.keep:
            shutil.rmtree(run_dir, ignore_errors=True)

    # ---- judging

    def judge(self, kind, name, original, mode, run_dir, copy, exit_info):
        r = {"kind": kind, "store": name, "mode": mode, "exit": exit_info, "run": run_dir,
             "expected": last_commit(os.path.join(run_dir, "commits")), "problems": []}
        ok, out = self.tools.check(copy)
        r["checks"] = ok
        if not ok:
            r["problems"].append("msg2pst check: " + out[-600:])
        ok, valid = self.tools.check_committed(copy, os.path.join(run_dir, "committed.pst"))
        r["checks_committed"], r["amaps_valid"] = ok, valid
        if not ok:
            r["problems"].append("msg2pst check of the file cut at ibFileEof finds errors")
        summary, why = self.tools.compare(original, copy)
        r["holds"] = holds_all(summary)
        r["added"] = summary["extra"] if summary else None
        if summary is None:
            r["problems"].append("msg2pst compare ORIGINAL COPY failed: " + why)
        elif not r["holds"]:
            r["problems"].append("not all the original holds is there unchanged: %r" % summary)
        if r["added"] is not None:
            if r["added"] < r["expected"]:
                r["problems"].append("%d message(s) added, the last commit on disk held %d" % (r["added"], r["expected"]))
            if r["added"] > self.args.files:
                r["problems"].append("%d message(s) added from a corpus of %d" % (r["added"], self.args.files))
        # The new messages as a whole run writes them: the copy is a part of that run's store.
        summary, why = self.tools.compare(copy, self.baselines[(name, mode)]["full"])
        r["as_written"] = holds_all(summary)
        if not r["as_written"]:
            r["problems"].append("a message of the copy is not as a whole run writes it: %r" % (summary or why))
        self.results.append(r)
        return r

    def maybe_reopen(self, r, copy, run_dir):
        """A second run into a killed copy: the lock is gone and the store takes more."""
        self.reopen_turn += 1
        if r["amaps_valid"] is not False and self.reopen_turn % self.args.reopen_every != 0:
            return
        killed = os.path.join(run_dir, "killed.pst")
        shutil.copyfile(copy, killed)
        p = run_quiet(self.command(copy, "flat", self.args.extra_dir))
        ok, out = self.tools.check(copy)
        summary, why = self.tools.compare(killed, copy)
        r["reopened"] = (p.returncode == 0 and ok and holds_all(summary) and summary["extra"] == self.args.extra_files)
        if not r["reopened"]:
            r["problems"].append("a second --into run on the killed copy: exit %d (%s), check %s, compare %r" % (
                p.returncode, p.stderr.decode("utf-8", "replace").strip()[-300:], "ok" if ok else out[-300:],
                summary or why))

    # ---- the kinds of run

    def baseline(self, name, original, mode):
        took, full = None, None
        for _ in range(2):  # the faster of two whole runs: the first one also warms the cache
            d, copy = self.new_run(name, original)
            start = time.monotonic()
            p = run_quiet(self.command(copy, mode), env=self.env(d))
            took = min(took or 1e9, time.monotonic() - start)
            ok, out = self.tools.check(copy)
            summary, why = self.tools.compare(original, copy)
            if p.returncode != 0 or not ok or not holds_all(summary) or summary["extra"] != self.args.files:
                sys.exit("the whole run into %s (%s) did not add every file: exit %d, %s, %r\n%s" % (
                    name, mode, p.returncode, out, summary or why, p.stderr.decode("utf-8", "replace")))
            if full is None:
                full = os.path.join(self.work, "whole-%s-%s" % (mode, name))
                shutil.move(copy, full)
            shutil.rmtree(d, ignore_errors=True)
        fsyncs = None
        if self.args.strace:
            d, copy = self.new_run(name, original)
            log = os.path.join(d, "strace")
            run_quiet(["strace", "-f", "-qq", "-o", log, "-e", "trace=fsync"] + self.command(copy, mode), env=self.env(d))
            with open(log) as f:
                fsyncs = sum(1 for line in f if "fsync(" in line)
            shutil.rmtree(d, ignore_errors=True)
        self.baselines[(name, mode)] = {"took": took, "fsyncs": fsyncs, "full": full}

    def random_kill(self, rng, name, original, mode):
        d, copy = self.new_run(name, original)
        p = subprocess.Popen(self.command(copy, mode), env=self.env(d), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, self.baselines[(name, mode)]["took"]))
        p.send_signal(signal.SIGKILL)
        p.wait()
        kind = "random kill" if p.returncode == -signal.SIGKILL else "ended before the kill"
        r = self.judge(kind, name, original, mode, d, copy, p.returncode)
        if kind == "ended before the kill" and r["added"] != self.args.files:
            r["problems"].append("the run ended (exit %d) with %r of %d messages added" % (
                p.returncode, r["added"], self.args.files))
        if kind == "random kill":
            self.maybe_reopen(r, copy, d)
        self.done_with(d)

    def fsync_kill(self, n, name, original, mode):
        d, copy = self.new_run(name, original)
        p = run_quiet(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                       "-e", "inject=fsync:signal=SIGKILL:when=%d" % n] + self.command(copy, mode), env=self.env(d))
        r = self.judge("kill at fsync %d" % n, name, original, mode, d, copy, p.returncode)
        self.maybe_reopen(r, copy, d)
        self.done_with(d)

    def signal_stop(self, rng, name, original, mode):
        d, copy = self.new_run(name, original)
        p = subprocess.Popen(self.command(copy, mode), env=self.env(d), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, self.baselines[(name, mode)]["took"] * 0.9))
        p.send_signal(signal.SIGTERM)
        stdout, _ = p.communicate()
        r = self.judge("SIGTERM stop", name, original, mode, d, copy, p.returncode)
        m = re.search(rb"(\d+) message\(s\) saved", stdout)
        said = int(m.group(1)) if m else None
        r["stop"] = "mid-run"
        if p.returncode == -signal.SIGTERM:
            # Stopped before the program had set up its handler: it had not begun.
            r["stop"] = "before its handler"
            if r["added"] != 0:
                r["problems"].append("stopped before the handler was set, yet %r message(s) were added" % r["added"])
        elif p.returncode == 0:
            r["stop"] = "after the end"
            if said != self.args.files or r["added"] != said:
                r["problems"].append("the run ended, said %r saved, %r added" % (said, r["added"]))
        elif p.returncode != 128 + signal.SIGTERM or said is None or r["added"] != said:
            r["problems"].append("a SIGTERM stop ended with exit %d, said %r saved, %r added" % (
                p.returncode, said, r["added"]))
        r["said"] = said
        self.done_with(d)


def make_stores(args, work):
    """(name, path) of every reference store, and of one store msg2pst made with --hierarchy from a
    small corpus at the path the campaign's corpus takes later (so that a --hierarchy run into it
    finds its folders there and adds to them)."""
    stores = []
    for path in sorted(glob.glob(os.path.join(args.reference, "*.pst"))):
        if args.quick and os.path.basename(path) not in QUICK_STORES:
            continue
        stores.append((os.path.basename(path), path))
    if not stores:
        return stores
    subprocess.run([args.gen, args.corpus_dir, str(args.own_files), "--seed", str(args.seed + 1000), "--tree", "1"],
                   check=True, stdout=subprocess.DEVNULL)
    out = os.path.join(work, "own-out")
    os.mkdir(out)
    p = run_quiet([args.msg2pst, "convert", "--quiet", "--hierarchy", "--output", out, args.corpus_dir])
    made = glob.glob(os.path.join(out, "*", "Resultant.pst"))
    if p.returncode != 0 or len(made) != 1:
        sys.exit("msg2pst could not make its own store: exit %d\n%s" % (p.returncode, p.stderr.decode("utf-8", "replace")))
    own = os.path.join(work, "own.pst")
    shutil.move(made[0], own)
    shutil.rmtree(out)
    shutil.rmtree(args.corpus_dir)
    stores.append((OWN, own))
    return stores


def report(campaign, args, stores):
    rs = campaign.results
    count = lambda f, within=rs: sum(1 for r in within if f(r))
    killed = [r for r in rs if r["kind"] == "random kill" or r["kind"].startswith("kill at fsync")]
    stops = [r for r in rs if r["kind"] == "SIGTERM stop"]
    ended = [r for r in rs if r["kind"] == "ended before the kill"]
    print("stores: %d (%s)" % (len(stores), ", ".join(n for n, _ in stores)))
    print("corpus: %d generated files (a tree of folders), a checkpoint every %d messages; %d more for second runs"
          % (args.files, args.checkpoint_messages, args.extra_files))
    for name, _ in stores:
        line = []
        for mode in MODES:
            b = campaign.baselines[(name, mode)]
            line.append("%s %.2f s, %s fsyncs" % (mode, b["took"], b["fsyncs"]))
        mine = [r for r in killed if r["store"] == name]
        print("  %-32s whole run: %s; killed %d (%d at an fsync), %d with problems" % (
            name, "; ".join(line), len(mine), count(lambda r: r["kind"].startswith("kill at fsync"), mine),
            count(lambda r: r["problems"], mine)))
    print("runs killed with SIGKILL: %d (%d at random moments, %d at an fsync: %d flat, %d --hierarchy); "
          "%d ended before their random kill" % (
              len(killed), count(lambda r: r["kind"] == "random kill", killed),
              count(lambda r: r["kind"].startswith("kill at fsync"), killed),
              count(lambda r: r["kind"].startswith("kill at fsync") and r["mode"] == "flat", killed),
              count(lambda r: r["kind"].startswith("kill at fsync") and r["mode"] == "hierarchy", killed), len(ended)))
    print("  copies that check as written: %d of %d" % (count(lambda r: r["checks"], killed), len(killed)))
    print("  copies that check as of their last commit (file cut at ibFileEof): %d of %d" % (
        count(lambda r: r["checks_committed"], killed), len(killed)))
    print("  killed inside a commit (AMaps marked for rebuilding): %d" % count(lambda r: r["amaps_valid"] is False, killed))
    print("  copies holding every message of their store unchanged in its folder: %d of %d" % (
        count(lambda r: r["holds"], killed), len(killed)))
    print("  copies holding no new message (killed before their first commit landed): %d; with messages added: %d" % (
        count(lambda r: r["added"] == 0, killed), count(lambda r: r["added"], killed)))
    print("  copies holding fewer new messages than their last commit: %d" % count(
        lambda r: r["added"] is not None and r["added"] < r["expected"], killed))
    print("  copies whose messages are not as a whole run writes them: %d" % count(lambda r: not r["as_written"], killed))
    reopened = [r for r in killed if "reopened" in r]
    print("  second --into runs on killed copies that worked and left a store that checks: %d of %d "
          "(%d of them on copies killed inside a commit)" % (
              count(lambda r: r["reopened"], reopened), len(reopened), count(lambda r: r["amaps_valid"] is False, reopened)))
    print("SIGTERM stops that ended as Stop does (exit 143, checks, holds the store and what the run said): %d of %d "
          "(%d in the run, %d before the program had set its handler, %d after the run had ended)" % (
              count(lambda r: not r["problems"], stops), len(stops), count(lambda r: r["stop"] == "mid-run", stops),
              count(lambda r: r["stop"] == "before its handler", stops), count(lambda r: r["stop"] == "after the end", stops)))
    problems = [r for r in rs if r["problems"]]
    for r in problems:
        print("  problem: %s (%s), %s, exit %r, last commit %d, added %r: %s%s" % (
            r["store"], r["mode"], r["kind"], r["exit"], r["expected"], r["added"], "; ".join(r["problems"]),
            " (kept in %s)" % r["run"] if args.keep else ""))
    print("stores left damaged or missing a message: %d" % len(problems))
    return problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--msg2pst", required=True)
    ap.add_argument("--gen", required=True, help="velmora-gen-msg")
    ap.add_argument("--reference", default=os.path.join(here, "..", "..", "shared", "reference"))
    ap.add_argument("--files", type=int, default=300)
    ap.add_argument("--own-files", type=int, default=40, help="messages of the store msg2pst makes")
    ap.add_argument("--extra-files", type=int, default=10, help="messages of a second run into a killed copy")
    ap.add_argument("--attach-bytes", type=int, default=4096)
    ap.add_argument("--checkpoint-messages", type=int, default=25,
                    help="a checkpoint every N messages (VELMORA_CHECKPOINT_MESSAGES), as well as by time")
    ap.add_argument("--random-kills", type=int, default=10, help="per store, half of them flat, half --hierarchy")
    ap.add_argument("--signal-stops", type=int, default=2, help="per store")
    ap.add_argument("--every-fsync", nargs="*", default=None,
                    help="stores killed at each fsync (file names; %r for msg2pst's own)" % OWN)
    ap.add_argument("--reopen-every", type=int, default=3,
                    help="a second run into every Nth killed copy (and every one killed inside a commit)")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--work")
    ap.add_argument("--keep", action="store_true", help="keep every run's folder")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    if args.quick:
        args.files, args.checkpoint_messages, args.random_kills, args.signal_stops = 100, 20, 4, 1
        if args.every_fsync is None:
            args.every_fsync = list(QUICK_EVERY_FSYNC)
    if args.every_fsync is None:
        args.every_fsync = list(FULL_EVERY_FSYNC)
    args.msg2pst, args.gen = os.path.abspath(args.msg2pst), os.path.abspath(args.gen)
    if not glob.glob(os.path.join(args.reference, "*.pst")):
        print("into kill campaign: no reference stores in %s" % args.reference)
        return 77
    args.strace = shutil.which("strace") is not None
    if not args.strace and args.every_fsync:
        print("into kill campaign: strace is not installed; the kills at every fsync are skipped")

    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="velmora-into-kill-"))
    os.makedirs(work, exist_ok=True)
    args.corpus_dir = os.path.join(work, "corpus")
    args.extra_dir = os.path.join(work, "extra")
    stores = make_stores(args, work)
    subprocess.run([args.gen, args.corpus_dir, str(args.files), "--seed", str(args.seed), "--tree", "2",
                    "--attach-bytes", str(args.attach_bytes)], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([args.gen, args.extra_dir, str(args.extra_files), "--seed", str(args.seed + 2000)],
                   check=True, stdout=subprocess.DEVNULL)

    tools = Tools(args.msg2pst)
    campaign = Campaign(args, work, tools)
    rng = random.Random(args.seed)
    left_out = []
    for name, original in stores:
        ok, out = tools.check(original)
        if not ok:
            print("into kill campaign: %s does not check, left out: %s" % (name, out[-300:]))
            left_out.append(name)
            continue
        for mode in MODES:
            campaign.baseline(name, original, mode)
        for i in range(args.random_kills):
            campaign.random_kill(rng, name, original, MODES[i % 2])
        if args.strace and name in args.every_fsync:
            for mode in MODES:
                for n in range(1, campaign.baselines[(name, mode)]["fsyncs"] + 1):
                    campaign.fsync_kill(n, name, original, mode)
        for i in range(args.signal_stops):
            campaign.signal_stop(rng, name, original, MODES[i % 2])
    stores = [(n, p) for n, p in stores if (n, "flat") in campaign.baselines]
    problems = report(campaign, args, stores)
    if not args.work and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    if left_out:
        print("stores left out because they do not check: %s" % ", ".join(left_out))
    return 1 if problems or left_out else 0


if __name__ == "__main__":
    sys.exit(main())
