#!/usr/bin/env bash
# share_checks.sh: `--threads auto` against every fixed `--threads N` and the serial one-thread run,
# per format and share of the machine (affinity mask), whole `tessivane-cli convert` runs.
#
#   bench/share_checks.sh [--rounds N] [--seconds S] [--source 480|720|1080] [--masks "10-11 10-14 9-14 0-14"]
#                         [--counts "2 4 6 8 12 16"] [--no-serial] BUILD_BIN WORK JOB...
#
# JOB is a format line ("iPhone (*.mp4)") or preset:NAME ("preset:HEVC MP4"). BUILD_BIN holds
# tessivane-cli and cli_convert_bench (its --make-clip writes the 25 fps H.264 + AAC source of S
# seconds, default 20, into WORK). Per round, mask and job, back to back: `--threads 1 --pipeline
# off` (the serial one-thread run), `--threads N` for every N up to the mask's cores (the engine's
# default layout for a fixed count: pipelined from 4 cores), and `--threads auto` (the policy's
# counts and layout for that share), each pinned with taskset and timed by /usr/bin/time.
# --no-serial leaves the serial one-thread run out (a sweep of the slow encoders at large sources,
# where only auto against the fixed counts is wanted). Counts above the mask's cores run only when
# --counts names them with a "+" ("8+": more threads than the share's cores).
#
# Printed: per job and mask the medians of wall, CPU and peak memory of the serial one-thread run,
# the best fixed N and auto, and the paired ratios (medians of the per-round ratios): auto's wall
# against the best fixed N's and against the serial one-thread run, and auto's CPU against the
# best's; the load average at the start and the end (masks that reach beyond cores 10-14 share
# their cores with other work: read those ratios as pairs under the same load, not as speeds).
#
# Exit status: 0 measured, 1 a run failed, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

rounds=3
seconds=20
source_height=720
masks="10-11 10-14 9-14 0-14"
counts="2 4 6 8 12 16"
serial=1
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --source) [ $# -ge 2 ] || usage; source_height=$2; shift 2 ;;
    --masks) [ $# -ge 2 ] || usage; masks=$2; shift 2 ;;
    --counts) [ $# -ge 2 ] || usage; counts=$2; shift 2 ;;
    --no-serial) serial=0; shift ;;
    -h|--help) usage ;;
    -*) echo "share_checks.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -ge 3 ] || usage
bin=${positional[0]}
work=${positional[1]}
jobs=("${positional[@]:2}")
cli=$bin/tessivane-cli
[ -x "$cli" ] || { echo "share_checks.sh: no tessivane-cli in $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "share_checks.sh: /usr/bin/time is needed" >&2; exit 2; }
mkdir -p "$work/out" "$work/config" || exit 2
export XDG_CONFIG_HOME=$work/config  # the shipped presets only

width=$((source_height * 16 / 9))
[ "$source_height" = 480 ] && width=854
clip=$work/clip${source_height}_${seconds}s.mp4
[ -s "$clip" ] || "$bin/cli_convert_bench" --make-clip "$clip" "$width" "$source_height" "$seconds" \
  >/dev/null 2>&1 || { echo "share_checks.sh: cannot make $clip" >&2; exit 1; }

run() {  # round mask job threads [extra]
  local round=$1 mask=$2 job=$3 threads=$4
  shift 4
  local what=(-f "$job")
  [ "${job#preset:}" != "$job" ] && what=(--preset "${job#preset:}")
  if ! taskset -c "$mask" /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
      "$cli" convert "${what[@]}" --threads "$threads" "$@" --overwrite -o "$work/out" "$clip" >/dev/null 2>"$work/err"; then
    echo "share_checks.sh: $job on $mask at --threads $threads failed:" >&2
    tail -3 "$work/err" >&2
    exit 1
  fi
  local label=$threads
  [ $# -gt 0 ] && label=serial1
  echo "$round|$mask|$job|$label|$(tail -1 "$work/time")" >> "$work/runs"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$work/runs"
for round in $(seq "$rounds"); do
  for mask in $masks; do
    n=$(taskset -c "$mask" nproc)
    for job in "${jobs[@]}"; do
      [ "$serial" = 1 ] && run "$round" "$mask" "$job" 1 --pipeline off
      run "$round" "$mask" "$job" auto
      for c in $counts; do
        if [ "${c%+}" != "$c" ]; then
          c=${c%+}
        else
          [ "$c" -le "$n" ] || continue
        fi
        run "$round" "$mask" "$job" "$c"
      done
      run "$round" "$mask" "$job" auto
    done
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work/runs" "$source_height" "$seconds" <<'PY'
import sys, statistics, collections
runs = collections.defaultdict(lambda: collections.defaultdict(list))
order = []
for line in open(sys.argv[1]):
    rnd, mask, job, label, t = line.rstrip('\n').split('|')
    e, u, s, m = t.split()
    runs[(job, mask)][(label, rnd)].append((float(e), float(u) + float(s), int(m) / 1024))
    if (job, mask) not in order: order.append((job, mask))
def ncores(mask):
    return sum((int(b) - int(a) + 1) if b else 1 for a, _, b in (p.partition('-') for p in mask.split(',')))
print(f'Source: generated {sys.argv[2]}p 25 fps H.264 + AAC, {sys.argv[3]} s. auto ran twice a round (before and after the fixed counts); its figure per round is the mean of the two.')
print()
print('| job | cores | serial 1 thread wall s | best fixed --threads | wall s | CPU s | MB | auto wall s | CPU s | MB | auto / best wall | auto / best CPU | auto / serial 1 thread |')
print('|---|---|---|---|---|---|---|---|---|---|---|---|---|')
for job, mask in order:
    points = runs[(job, mask)]
    rounds = sorted({r for (_, r) in points})
    def per_round(label, i):
        return {r: statistics.mean(v[i] for v in points[(label, r)]) for r in rounds if (label, r) in points}
    labels = sorted({l for (l, _) in points}, key=lambda l: (l == 'serial1', l == 'auto', int(l) if l.isdigit() else 0))
    fixed = [l for l in labels if l.isdigit()]
    best = min(fixed, key=lambda l: statistics.median(per_round(l, 0).values()))
    med = lambda label, i: statistics.median(per_round(label, i).values())
    aw, bw, sw = per_round('auto', 0), per_round(best, 0), per_round('serial1', 0)
    ac, bc = per_round('auto', 1), per_round(best, 1)
    rb = statistics.median(aw[r] / bw[r] for r in rounds if r in aw and r in bw)
    rc = statistics.median(ac[r] / bc[r] for r in rounds if r in ac and r in bc)
    rs = statistics.median([aw[r] / sw[r] for r in rounds if r in aw and r in sw] or [float('nan')])
    serial_wall = med("serial1", 0) if sw else float('nan')
    print(f'| {job} | {ncores(mask)} ({mask}) | {serial_wall:.2f} | {best} | {med(best, 0):.2f} | {med(best, 1):.2f} | '
          f'{med(best, 2):.0f} | {med("auto", 0):.2f} | {med("auto", 1):.2f} | {med("auto", 2):.0f} | {rb:.2f} | {rc:.2f} | {rs:.2f} |')
print()
for job, mask in order:
    points = runs[(job, mask)]
    labels = sorted({l for (l, _) in points}, key=lambda l: (l != 'serial1', l == 'auto', int(l) if l.isdigit() else 0))
    cells = [f'{l}: {statistics.median(v[0] for (ll, _), vs in points.items() if ll == l for v in vs):.2f} s' for l in labels]
    print(f'- {job}, {mask}: ' + ', '.join(cells))
PY
echo
echo "load average: $load_start at the start, $load_end at the end ($(nproc) cores)"
