#!/usr/bin/env python3
"""Kill campaign: kills `msg2pst convert` at random moments and at every fsync, many times, and
judges what each killed run left behind.

For every killed run it reports:
  - whether the store checks (`msg2pst check`), as written and as of its last commit (the file cut
    at the header's ibFileEof: what a checker that judges the last committed state sees); a store
    the checker rejects either way is a problem, also one killed inside a commit;
  - a run killed while the store was being created leaves at most its temporary file
    ("Resultant (unfinished).pst.creating-*"), never a file under the store's name that no reader
    opens;
  - messages lost beyond the last checkpoint: the run's commit trace (VELMORA_COMMIT_TRACE) names
    how many messages the last commit on disk held; the store must hold at least that many (0 lost);
  - whether the store is recognised as unfinished: a run that did not end leaves
    "Resultant (unfinished).pst"; a store named "Resultant.pst" must hold every message.
A run stopped with SIGTERM must end as Stop ends it: exit 143, a finished store that checks and
holds as many messages as the run said it saved.

Usage:
  kill_campaign.py --msg2pst BUILD/cli/msg2pst --gen BUILD/corpus/velmora-gen-msg
                   [--files 3000] [--attach-bytes 4096] [--random-kills 100] [--signal-stops 10]
                   [--every-fsync] [--seed 1] [--work DIR] [--quick]
--quick is the small deterministic version the test suite runs: 40 files, a kill at every fsync,
a few seeded random kills and signal stops. Exit 0 when nothing was lost and every store was
recognised, 1 otherwise, 77 when a tool it needs (strace for --every-fsync) is missing.
"""
import argparse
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

UNFINISHED = "Resultant (unfinished).pst"
FINISHED = "Resultant.pst"


def run_quiet(argv, **kw):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


def message_count(msg2pst, store):
    """Messages in the store's folder tree, as our reader sees its last commit; None if unreadable.
    Reads `msg2pst dump`'s folder tree ("name" [class] N items, ...) and stops before the nodes."""
    p = subprocess.Popen([msg2pst, "dump", store], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    total, seen_folders = 0, False
    for raw in p.stdout:
        line = raw.decode("utf-8", "replace")
        if line.startswith("folders"):
            seen_folders = True
        elif line.startswith("nodes"):
            break
        m = re.search(r"\] (\d+) items,", line)
        if m:
            total += int(m.group(1))
    p.kill()
    p.wait()
    return total if seen_folders else None


def cut_at_committed_end(store, copy):
    """Writes the store up to its header's ibFileEof; returns HEADER.root.fAMapValid, or None."""
    with open(store, "rb") as f:
        data = f.read()
    if len(data) < 0x200:
        return None
    (eof,) = struct.unpack_from("<Q", data, 0xB8)
    with open(copy, "wb") as f:
        f.write(data[:eof])
    return data[0xB4 + 0x44]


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


class Campaign:
    def __init__(self, args, work, files):
        self.args, self.work, self.files = args, work, files
        self.results = []

    def new_run_dir(self):
        d = tempfile.mkdtemp(prefix="run-", dir=self.work)
        os.mkdir(os.path.join(d, "out"))
        return d

    def command(self, run_dir):
        return [self.args.msg2pst, "convert", "--output", os.path.join(run_dir, "out"), self.args.corpus_dir]

    def env(self, run_dir):
        e = dict(os.environ)
        e["VELMORA_COMMIT_TRACE"] = os.path.join(run_dir, "commits")
        # Checkpoints inside these short runs, so that kills land in the middle of commits too.
        e["VELMORA_CHECKPOINT_MESSAGES"] = str(self.args.checkpoint_messages)
        return e

    def judge(self, kind, run_dir, exit_info):
        out = os.path.join(run_dir, "out")
        folders = [f for f in os.listdir(out) if f.startswith("MSG_TO_PST(")]
        r = {"kind": kind, "exit": exit_info, "store": None, "finished": None, "checks": None,
             "checks_committed": None, "expected": last_commit(os.path.join(run_dir, "commits")),
             "held": None, "lost": 0, "recognised": True, "amaps_valid": None, "creating_left": False}
        if not folders:
            self.results.append(r)  # killed before the output folder existed: nothing to judge
            self.done_with(run_dir)
            return r
        folder = os.path.join(out, folders[0])
        names = os.listdir(folder)
        r["creating_left"] = any(".creating-" in n for n in names)
        if FINISHED in names:
            r["store"], r["finished"] = os.path.join(folder, FINISHED), True
        elif UNFINISHED in names:
            r["store"], r["finished"] = os.path.join(folder, UNFINISHED), False
        else:
            self.results.append(r)  # killed before the store was created
            self.done_with(run_dir)
            return r
        r["checks"] = run_quiet([self.args.msg2pst, "check", r["store"]]).returncode == 0
        cut = os.path.join(run_dir, "committed.pst")
        amap = cut_at_committed_end(r["store"], cut)
        if amap is not None:
            r["amaps_valid"] = amap != 0
            r["checks_committed"] = run_quiet([self.args.msg2pst, "check", cut]).returncode == 0
            os.unlink(cut)
        r["held"] = message_count(self.args.msg2pst, r["store"])
        held = r["held"] if r["held"] is not None else 0
        r["lost"] = max(0, r["expected"] - held)
        # A finished name promises the whole run: every file's message is in it.
        if r["finished"] and held != self.files:
            r["recognised"] = False
        self.results.append(r)
        self.done_with(run_dir)
        return r

    def done_with(self, run_dir):
        if not self.args.keep:
            shutil.rmtree(run_dir, ignore_errors=True)

    def baseline(self):
        # The faster of two whole runs: the first one also warms the cache.
        took = None
        for _ in range(2):
            d = self.new_run_dir()
            start = time.monotonic()
            p = run_quiet(self.command(d), env=self.env(d))
            took = min(took or 1e9, time.monotonic() - start)
            r = self.judge("baseline", d, p.returncode)
            if p.returncode != 0 or not r["finished"] or r["held"] != self.files or not r["checks"]:
                sys.exit("the baseline run did not convert every file: %r" % r)
        fsyncs = None
        if shutil.which("strace"):
            d2 = self.new_run_dir()
            log = os.path.join(d2, "strace")
            run_quiet(["strace", "-f", "-qq", "-o", log, "-e", "trace=fsync"] + self.command(d2), env=self.env(d2))
            with open(log) as f:
                fsyncs = sum(1 for line in f if "fsync(" in line)
            shutil.rmtree(d2, ignore_errors=True)
        return took, fsyncs

    def random_kill(self, rng, took):
        d = self.new_run_dir()
        p = subprocess.Popen(self.command(d), env=self.env(d), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, took))
        p.send_signal(signal.SIGKILL)
        p.wait()
        self.judge("random kill" if p.returncode == -signal.SIGKILL else "ended before the kill", d, p.returncode)

    def fsync_kill(self, n):
        d = self.new_run_dir()
        p = run_quiet(["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                       "-e", "inject=fsync:signal=SIGKILL:when=%d" % n] + self.command(d), env=self.env(d))
        self.judge("kill at fsync %d" % n, d, p.returncode)

    def signal_stop(self, rng, took):
        d = self.new_run_dir()
        p = subprocess.Popen(self.command(d), env=self.env(d), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        time.sleep(rng.uniform(0, took * 0.9))
        p.send_signal(signal.SIGTERM)
        stdout, _ = p.communicate()
        if p.returncode == -signal.SIGTERM and not os.listdir(os.path.join(d, "out")):
            # Stopped before the program had set up its handler: it had not begun.
            r = self.judge("SIGTERM stop", d, p.returncode)
            r["stop_ok"] = True
            return
        m = re.search(rb": (\d+) message\(s\) saved", stdout)
        r = self.judge("SIGTERM stop", d, p.returncode)
        # Stop ends the run properly: a finished store holding exactly what the run said it saved.
        said = int(m.group(1)) if m else None
        ok = p.returncode in (0, 128 + signal.SIGTERM) and r["finished"] and r["checks"] and said == r["held"]
        if r["store"] is None:
            ok = p.returncode == 128 + signal.SIGTERM  # stopped before the store existed
        elif r["finished"] and said == r["held"]:
            r["recognised"] = True  # a stopped run's store holds what it said, not every file
        r["stop_ok"] = ok


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--msg2pst", required=True)
    ap.add_argument("--gen", required=True, help="velmora-gen-msg")
    ap.add_argument("--files", type=int, default=3000)
    ap.add_argument("--attach-bytes", type=int, default=4096)
    ap.add_argument("--random-kills", type=int, default=100)
    ap.add_argument("--signal-stops", type=int, default=10)
    ap.add_argument("--every-fsync", action="store_true")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--checkpoint-messages", type=int, default=1000,
                    help="a checkpoint every N messages (VELMORA_CHECKPOINT_MESSAGES), as well as by time")
    ap.add_argument("--work")
    ap.add_argument("--keep", action="store_true", help="keep every run's folder")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    if args.quick:
        args.files, args.random_kills, args.signal_stops, args.every_fsync = 40, 6, 3, True
    if args.every_fsync and not shutil.which("strace"):
        print("kill campaign: strace is not installed; a kill at every fsync needs it")
        return 77

    work = args.work or tempfile.mkdtemp(prefix="velmora-kill-")
    os.makedirs(work, exist_ok=True)
    args.corpus_dir = os.path.join(work, "corpus")
    if not os.path.isdir(args.corpus_dir):
        subprocess.run([args.gen, args.corpus_dir, str(args.files), "--seed", str(args.seed),
                        "--attach-bytes", str(args.attach_bytes)], check=True, stdout=subprocess.DEVNULL)
    campaign = Campaign(args, work, args.files)
    took, fsyncs = campaign.baseline()
    print("baseline: %d files in %.2f s, %s fsync calls" % (args.files, took, fsyncs))
    rng = random.Random(args.seed)
    for _ in range(args.random_kills):
        campaign.random_kill(rng, took)
    if args.every_fsync:
        for n in range(1, fsyncs + 1):
            campaign.fsync_kill(n)
    for _ in range(args.signal_stops):
        campaign.signal_stop(rng, took)

    killed = [r for r in campaign.results if r["kind"] != "baseline"]
    stops = [r for r in killed if r["kind"] == "SIGTERM stop"]
    ended = [r for r in killed if r["kind"] == "ended before the kill"]
    killed = [r for r in killed if r["kind"] != "ended before the kill"]
    kills = [r for r in killed if r["kind"] != "SIGTERM stop" and r["store"]]
    creating = [r for r in killed if r["kind"] != "SIGTERM stop" and not r["store"] and r["creating_left"]]
    opened = [r for r in kills if r["held"] is not None]
    # The store takes its name only once it is whole: a file under that name that our reader
    # cannot open is a problem, however early the kill came.
    unopened = [r for r in kills if r["held"] is None]
    rejected = [r for r in opened if not r["checks"] or not r["checks_committed"]]
    lost = sum(r["lost"] for r in killed)
    unrecognised = [r for r in kills + stops if r["store"] and not r["recognised"]]
    bad_stops = [r for r in stops if not r.get("stop_ok")]
    count = lambda rs, f: sum(1 for r in rs if f(r))
    print("runs: %d killed (%d at random moments, %d at an fsync), %d stopped by SIGTERM, "
          "%d ended before their random kill (not counted below)" % (
              len(killed) - len(stops), count(killed, lambda r: r["kind"] == "random kill"),
              count(killed, lambda r: r["kind"].startswith("kill at fsync")), len(stops), len(ended)))
    print("killed runs that left a store: %d (unfinished by name: %d, finished by name: %d)" % (
        len(kills), count(kills, lambda r: not r["finished"]), count(kills, lambda r: r["finished"])))
    print("killed while the store was being created (only its temporary file left, no store by name): %d" % len(creating))
    print("  stores our reader opens in their last committed state: %d" % len(opened))
    print("    that check as written: %d" % count(opened, lambda r: r["checks"]))
    print("    that check as of their last commit (file cut at ibFileEof): %d" % count(opened, lambda r: r["checks_committed"]))
    print("    whose last commit has its AMaps marked for rebuilding (fAMapValid 0, killed inside a commit): %d" %
          count(opened, lambda r: r["amaps_valid"] is False))
    print("  stores our reader does not open: %d" % len(unopened))
    print("  stores the checker rejects (as written or as of their last commit): %d" % len(rejected))
    print("messages lost beyond the last checkpoint: %d" % lost)
    print("stores not recognised for what they are (finished name, messages missing): %d" % len(unrecognised))
    print("SIGTERM stops that ended as Stop does: %d of %d" % (len(stops) - len(bad_stops), len(stops)))
    problems = [r for r in killed + ended if r["lost"]] + unrecognised + \
        [r for r in ended if r["store"] and (not r["finished"] or r["held"] != args.files)] + unopened + bad_stops + \
        rejected
    for r in problems:
        print("  problem: %r" % r)
    if not args.work and not args.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
