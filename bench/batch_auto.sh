#!/usr/bin/env bash
# batch_auto.sh: convert's default -j (auto: the batch plan) against one job at a time.
#
#   bench/batch_auto.sh [--rounds N] [--cores LIST] [--format F] [--files N] [--small S] [--large S]
#                       BUILD_BIN WORK
#
# BUILD_BIN holds tessivane-cli and cli_convert_bench (its --make-clip writes the 25 fps 1280x720
# H.264 + AAC sources into WORK once: one small clip of S seconds, default 8, copied N times,
# default 16, and one large clip, default 60 s). Each round runs, pinned to LIST (taskset -c;
# default 10-14) and timed by /usr/bin/time, back to back:
#   A  the N small files, -j 1 --threads 1 --pipeline off (one at a time, one thread)
#   B  the N small files with the defaults (-j auto, --threads auto)
#   C  the large file, -j 1 (its threads auto)
#   D  the large file with the defaults
# Printed: medians over the rounds of wall, CPU and peak memory, and the paired ratios (medians of
# the per-round ratios): A / B (the batch's speed-up; the check: at least 0.8 x the cores) and
# D / C (one large file: the default no slower than -j 1); the load average at the start and end.
#
# Exit status: 0 measured, 1 a run failed, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

rounds=3
cores=10-14
format="iPhone (*.mp4)"
files=16
small=8
large=60
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --cores) [ $# -ge 2 ] || usage; cores=$2; shift 2 ;;
    --format) [ $# -ge 2 ] || usage; format=$2; shift 2 ;;
    --files) [ $# -ge 2 ] || usage; files=$2; shift 2 ;;
    --small) [ $# -ge 2 ] || usage; small=$2; shift 2 ;;
    --large) [ $# -ge 2 ] || usage; large=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "batch_auto.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || usage
bin=${positional[0]}
work=${positional[1]}
cli=$bin/tessivane-cli
[ -x "$cli" ] || { echo "batch_auto.sh: no tessivane-cli in $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "batch_auto.sh: /usr/bin/time is needed" >&2; exit 2; }
mkdir -p "$work/small" "$work/large" "$work/out" || exit 2

make_clip() {
  [ -s "$1" ] || "$bin/cli_convert_bench" --make-clip "$1" 1280 720 "$2" >/dev/null 2>&1 ||
    { echo "batch_auto.sh: cannot make $1" >&2; exit 1; }
}
make_clip "$work/small_clip.mp4" "$small"
make_clip "$work/large/large.mp4" "$large"
for i in $(seq -w 1 "$files"); do
  [ -s "$work/small/f$i.mp4" ] || cp "$work/small_clip.mp4" "$work/small/f$i.mp4"
done
ncores=$(taskset -c "$cores" nproc)

run() {  # label, then the convert arguments
  local label=$1
  shift
  rm -rf "$work/out" && mkdir -p "$work/out"
  if ! taskset -c "$cores" /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
      "$cli" convert -f "$format" -o "$work/out" --overwrite "$@" >/dev/null 2>"$work/err"; then
    echo "batch_auto.sh: $label failed:" >&2
    tail -3 "$work/err" >&2
    exit 1
  fi
  echo "$round|$label|$(tail -1 "$work/time")" >> "$work/runs"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$work/runs"
for round in $(seq "$rounds"); do
  run A -j 1 --threads 1 --pipeline off "$work"/small/*.mp4
  run B "$work"/small/*.mp4
  run C -j 1 "$work/large/large.mp4"
  run D "$work/large/large.mp4"
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work/runs" "$ncores" "$files" "$small" "$large" "$format" <<'PY'
import sys, statistics, collections
runs = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    rnd, label, t = line.rstrip('\n').split('|')
    e, u, s, m = t.split()
    runs[label][rnd] = (float(e), float(u) + float(s), int(m) / 1024)
ncores, files, small, large, fmt = sys.argv[2:]
names = {'A': f'{files} x {small} s, -j 1 --threads 1 --pipeline off', 'B': f'{files} x {small} s, defaults',
         'C': f'1 x {large} s, -j 1', 'D': f'1 x {large} s, defaults'}
print(f'{fmt}, 1280x720 25 fps H.264 + AAC sources, {ncores} cores')
print()
print('| run | wall s | CPU s | peak MB (largest process) |')
print('|---|---|---|---|')
for label in 'ABCD':
    v = runs[label]
    print(f'| {names[label]} | {statistics.median(x[0] for x in v.values()):.2f} | '
          f'{statistics.median(x[1] for x in v.values()):.2f} | {statistics.median(x[2] for x in v.values()):.0f} |')
ab = statistics.median(runs['A'][r][0] / runs['B'][r][0] for r in runs['A'] if r in runs['B'])
dc = statistics.median(runs['D'][r][0] / runs['C'][r][0] for r in runs['C'] if r in runs['D'])
print()
print(f'Batch speed-up A / B: {ab:.2f} ({ab / int(ncores):.2f} x {ncores} cores); one large file D / C: {dc:.2f}')
PY
echo
echo "load average: $load_start at the start, $load_end at the end ($(nproc) cores)"
