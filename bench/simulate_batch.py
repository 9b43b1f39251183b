#!/usr/bin/env python3
"""simulate_batch.py: how long a large plan takes on a cluster, from measured per-job times.

    bench/simulate_batch.py JOB_SECONDS.tsv [--jobs 10000] [--nodes 10] [--cores 32]
        [--cpus-per-task 2] [--overhead 0.18] [--dispatch 1.5] [--median-minutes 22]
        [--spread 0.6] [--failures 0.002] [--seed 1]

JOB_SECONDS.tsv holds one measured job a line: the source's length and the job's wall time, in
seconds (bench/plan_costs.sh writes it from a plan's results, each task on --cpus-per-task
cores). Every simulated job is a source of the library: its length drawn from a log-normal
distribution (median --median-minutes, spread --spread: sigma of the log), its speed (wall seconds
per media second) drawn from the measured jobs, plus the measured cost of a task that does
nothing (--overhead: start-up, plan line, read-back; plan_costs.sh's "run-plan of a done entry",
taken off the measured times before their speed is worked out), and the scheduler's gap between
one task's end and the next one's start on the freed slot (--dispatch; the one-node Slurm of
plan_costs.sh shows about 1.5 s: its resubmission of skipped entries, per wave of tasks).

The cluster: --nodes nodes of --cores cores, each running cores / cpus-per-task tasks at once.
Tasks start in plan order on the first free slot (a Slurm array dispatches by index). A task lost
to a node failure (probability --failures per task, at a uniform point of its run) is requeued at
the end of the queue and runs again from the start.

Printed: the batch's wall time in plan order and with the plan sorted longest first (what sorting
the plan by source size gives), the slots' busy share, the overhead's share, and the time of the
same jobs on one machine of --cores cores.
"""
import argparse
import heapq
import math
import random
import sys


def read_jobs(path, overhead):
    """Wall seconds per media second of each measured job, its task's fixed cost taken off (a
    short clip's time is mostly start-up, which a long source pays once too)."""
    speeds = []
    for line in open(path):
        parts = line.split()
        if len(parts) < 2:
            continue
        media, wall = float(parts[0]), float(parts[1])
        if media > 0 and wall > 0:
            speeds.append(max(wall - overhead, 0.01 * wall) / media)
    if not speeds:
        sys.exit(f"simulate_batch.py: no measured jobs in {path}")
    return speeds


def makespan(durations, slots, dispatch, failures, rng):
    """Greedy list scheduling on `slots` identical slots; returns (wall, busy, runs)."""
    free = [0.0] * slots
    heapq.heapify(free)
    queue = list(durations)
    busy = 0.0
    runs = 0
    i = 0
    while i < len(queue):
        start = heapq.heappop(free)
        d = queue[i]
        i += 1
        runs += 1
        if failures > 0 and rng.random() < failures:
            lost = d * rng.random()
            busy += lost
            heapq.heappush(free, start + lost + dispatch)
            queue.append(d)  # requeued
            continue
        busy += d
        heapq.heappush(free, start + d + dispatch)
    return max(free), busy, runs


def hours(s):
    return f"{s / 3600:8.2f} h"


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("job_seconds")
    p.add_argument("--jobs", type=int, default=10000)
    p.add_argument("--nodes", type=int, default=10)
    p.add_argument("--cores", type=int, default=32)
    p.add_argument("--cpus-per-task", type=int, default=2)
    p.add_argument("--overhead", type=float, default=0.18)
    p.add_argument("--dispatch", type=float, default=1.5)
    p.add_argument("--median-minutes", type=float, default=22.0)
    p.add_argument("--spread", type=float, default=0.6)
    p.add_argument("--failures", type=float, default=0.002)
    p.add_argument("--seed", type=int, default=1)
    a = p.parse_args()

    rng = random.Random(a.seed)
    speeds = read_jobs(a.job_seconds, a.overhead)
    mu = math.log(a.median_minutes * 60)
    lengths = [rng.lognormvariate(mu, a.spread) for _ in range(a.jobs)]
    work = [length * rng.choice(speeds) for length in lengths]
    durations = [w + a.overhead for w in work]

    slots_per_node = max(1, a.cores // a.cpus_per_task)
    slots = a.nodes * slots_per_node
    in_order, busy, runs = makespan(durations, slots, a.dispatch, a.failures, random.Random(a.seed + 1))
    longest_first, _, _ = makespan(sorted(durations, reverse=True), slots, a.dispatch, a.failures,
                                   random.Random(a.seed + 1))
    one_machine, _, _ = makespan(durations, slots_per_node, a.dispatch, 0, random.Random(a.seed + 1))

    media_h = sum(lengths) / 3600
    print(f"{a.jobs} jobs, {media_h:.0f} h of media (median {a.median_minutes:g} min), "
          f"{len(speeds)} measured speeds: median {sorted(speeds)[len(speeds) // 2]:.3f} s per media s "
          f"on {a.cpus_per_task} cores")
    print(f"cluster: {a.nodes} nodes x {a.cores} cores, {slots} tasks at once; "
          f"overhead {a.overhead:g} s a task, dispatch gap {a.dispatch:g} s, failures {a.failures:g} a task")
    print(f"  plan order:        {hours(in_order)}")
    print(f"  longest first:     {hours(longest_first)}")
    print(f"  slots busy:        {100 * busy / (in_order * slots):6.1f} %  ({runs - a.jobs} requeued runs)")
    print(f"  overhead share:    {100 * a.overhead * a.jobs / sum(durations):6.2f} %")
    print(f"  one machine:       {hours(one_machine)}  ({one_machine / in_order:.1f} x the cluster)")


if __name__ == "__main__":
    main()
