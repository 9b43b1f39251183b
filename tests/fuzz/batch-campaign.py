#!/usr/bin/env python3
"""Hostile batches through the real tessivane-cli: the measurement behind running every job of a
batch in the CLI's own process (not in a child per job).

Mutates the fuzz seeds (byte flips, overwritten header fields, cut and joined files), converts
them in batches with `tessivane-cli convert` (several presets, -j 4) and reads every file with
`tessivane-cli probe`, and counts what would speak for a child per job: runs ended by a signal,
runs over the time limit, outputs longer than a minute or larger than 50 MB, peak memory. Exits 1
when any run ended by a signal or overran. The inputs (and outputs) of every case it reports are
copied to $TMPDIR/tessivane-campaign-findings.

    tests/fuzz/batch-campaign.py [--files N] [--seed S] [--cli build/bin/tessivane-cli]
        [--seeds build-fuzz/seeds/probe]

The seeds come from tests/fuzz/run-fuzz.sh (or `build-fuzz/bin/fuzz_seeds DIR`).
"""
import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PRESETS = [
    "iPhone (*.mp4)",
    "AVI - XviD Video (*.avi)",
    "MP4 - MPEG4 Video (*.mp4)",
    "3GP - Mobile Video Format (*.3gp)",
    "WMV - Windows Media Video (*.wmv)",
    "MP3 - Mpeg Layer3 Audio (*.mp3)",
]
EXTREMES = [0, 1, 0xFFFF, 0x10000, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000, 65535 * 65536 + 1]


def mutate(rng, data, other):
    data = bytearray(data)
    kind = rng.randrange(4)
    if kind == 0:  # byte flips
        for _ in range(rng.randint(1, 20)):
            if data:
                data[rng.randrange(len(data))] ^= 1 << rng.randrange(8)
    elif kind == 1:  # an overwritten header field (within the first 4 KB)
        if len(data) >= 8:
            at = rng.randrange(min(len(data) - 4, 4096))
            value = rng.choice(EXTREMES) if rng.random() < 0.7 else rng.getrandbits(32)
            data[at:at + 4] = value.to_bytes(4, rng.choice(["little", "big"]))
    elif kind == 2:  # cut short
        data = data[: rng.randint(1, max(1, len(data)))]
    else:  # the head of one file joined to the tail of another
        data = data[: rng.randint(0, len(data))] + bytearray(other[rng.randint(0, len(other)) :])
    return bytes(data)


def run(cmd, limit_s):
    """(status, seconds, peak RSS in MB); status is -SIGNAL for a signal, None for a timeout."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
    deadline = start + limit_s
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            os.killpg(proc.pid, signal.SIGKILL)
            pid, status, usage = os.wait4(proc.pid, 0)
            return None, limit_s, usage.ru_maxrss / 1024, proc.stdout.read().decode(errors="replace")
        time.sleep(0.05)
    out = proc.stdout.read().decode(errors="replace")
    code = -os.WTERMSIG(status) if os.WIFSIGNALED(status) else os.WEXITSTATUS(status)
    return code, time.monotonic() - start, usage.ru_maxrss / 1024, out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=600)
    ap.add_argument("--batch", type=int, default=12)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--cli", default="build/bin/tessivane-cli")
    ap.add_argument("--seeds", default="build-fuzz/seeds/probe")
    ap.add_argument("--limit", type=float, default=120, help="seconds per batch before it counts as overrun")
    args = ap.parse_args()

    rng = random.Random(args.seed)
    seeds = [open(os.path.join(args.seeds, n), "rb").read() for n in sorted(os.listdir(args.seeds))]
    work = tempfile.mkdtemp(prefix="tessivane-campaign-")
    counts = {"batches": 0, "files": 0, "signal": 0, "overrun": 0, "done": 0, "fail": 0, "abort": 0,
              "probe_runs": 0, "probe_signal": 0, "long_outputs": 0, "big_outputs": 0}
    peak_mb, slowest_s = 0.0, 0.0
    bad = []
    try:
        made = 0
        while made < args.files:
            batch_dir = os.path.join(work, "in")
            out_dir = os.path.join(work, "out")
            for d in (batch_dir, out_dir):
                shutil.rmtree(d, ignore_errors=True)
                os.makedirs(d)
            files = []
            for i in range(min(args.batch, args.files - made)):
                data = mutate(rng, rng.choice(seeds), rng.choice(seeds))
                path = os.path.join(batch_dir, "m%05d%s" % (made + i, rng.choice([".avi", ".mp4", ".mkv", ".ts", ".mpg", ".wmv", ".flv", ".mp3", ".wav", ".3gp"])))
                open(path, "wb").write(data)
                files.append(path)
            made += len(files)
            preset = PRESETS[counts["batches"] % len(PRESETS)]
            code, secs, mb, out = run([args.cli, "convert", "-f", preset, "-o", out_dir, "-j", "4"] + files, args.limit)
            counts["batches"] += 1
            counts["files"] += len(files)
            peak_mb, slowest_s = max(peak_mb, mb), max(slowest_s, secs)
            if code is None:
                counts["overrun"] += 1
                bad.append(("overrun", preset, files))
            elif code < 0:
                counts["signal"] += 1
                bad.append(("signal %d" % -code, preset, files))
            for line in out.splitlines():
                word = line.split(" ", 1)[0].lower()
                if word in ("done", "fail", "abort"):
                    counts[word] += 1
            outputs = [os.path.join(out_dir, n) for n in os.listdir(out_dir)]
            for o in outputs:
                if os.path.getsize(o) > 50 * 1024 * 1024:
                    counts["big_outputs"] += 1
                    stem = os.path.basename(o).split(".")[0]
                    bad.append(("big output", preset, [o] + [f for f in files if os.path.basename(f).split(".")[0] == stem]))
            if outputs:
                code, _, _, pout = run([args.cli, "probe", "--json"] + outputs, args.limit)
                try:
                    for row in json.loads(pout or "[]"):
                        d = row.get("duration", "")
                        if d.count(":") == 2:
                            h, m, s = (int(x) for x in d.split(":"))
                            if h * 3600 + m * 60 + s > 60:
                                counts["long_outputs"] += 1
                                stem = os.path.basename(row["file"]).split(".")[0]
                                sources = [f for f in files if os.path.basename(f).split(".")[0] == stem]
                                bad.append(("long output " + d, preset, [row["file"]] + sources))
                except ValueError:
                    pass
            code, secs, mb, _ = run([args.cli, "probe", "--json"] + files, args.limit)
            counts["probe_runs"] += 1
            peak_mb = max(peak_mb, mb)
            if code is None or code < 0:
                counts["probe_signal"] += 1
                bad.append(("probe %s" % code, "", files))
            if bad:
                keep = os.path.join(tempfile.gettempdir(), "tessivane-campaign-findings")
                os.makedirs(keep, exist_ok=True)
                for _, _, fs in bad:
                    for f in fs:
                        if os.path.exists(f):
                            shutil.copy(f, keep)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    counts["peak_rss_mb"] = round(peak_mb)
    counts["slowest_batch_s"] = round(slowest_s, 1)
    print(json.dumps(counts))
    for b in bad[:20]:
        print(b, file=sys.stderr)
    return 1 if counts["signal"] or counts["overrun"] or counts["probe_signal"] else 0


if __name__ == "__main__":
    sys.exit(main())
