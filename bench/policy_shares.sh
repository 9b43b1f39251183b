#!/usr/bin/env bash
# policy_shares.sh: the codec thread policy on shares of the machine. For one format and source,
# on each affinity mask, every decoder x encoder count of a grid in the serial and the pipelined
# run, and the policy's own choice (`auto`: its counts and its layout for that share).
#
#   bench/policy_shares.sh [--seconds S] [--rounds N] [--masks "10-11 10-12 ..."] [--source 720|1080|480]
#                          [--grid "1x1 2x1 ..."] [--layouts "0 1"] BUILD_BIN WORK FORMAT
#
# BUILD_BIN holds thread_policy_bench (whose --convert child converts one file as convert does,
# with the given codec counts, or "auto") and cli_convert_bench (its --make-clip writes the 25 fps
# H.264 + AAC source of S seconds, default 10, into WORK). TESSIVANE_PIPELINE=0 / 1 forces the
# serial / pipelined run of the fixed counts; `auto` runs with the engine's own choice of layout.
# Every run is pinned with taskset to the mask and timed by /usr/bin/time (wall, user + system CPU,
# peak resident memory). A round runs every point of every mask back to back; the figures are
# medians over the rounds, and the ratios medians of the per-round ratios (a slow moment of a
# shared machine falls on the points of one round alike).
#
# Printed: per mask the serial one-thread run, the best fixed point, and auto: wall, CPU, peak,
# auto's wall against the best's and against the serial one-thread run; the load average at the
# start and the end.
#
# Exit status: 0 measured, 1 a run failed, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

seconds=10
rounds=3
masks="10-11 10-12 10-13 10-14"
source_height=720
grid="1x1 2x1 4x1 8x1 1x2 2x2 4x2 1x4 2x4 4x4 2x8 4x8"
layouts="0 1"
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --masks) [ $# -ge 2 ] || usage; masks=$2; shift 2 ;;
    --source) [ $# -ge 2 ] || usage; source_height=$2; shift 2 ;;
    --grid) [ $# -ge 2 ] || usage; grid=$2; shift 2 ;;
    --layouts) [ $# -ge 2 ] || usage; layouts=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "policy_shares.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 3 ] || usage
bin=${positional[0]}
work=${positional[1]}
format=${positional[2]}
bench=$bin/thread_policy_bench
[ -x "$bench" ] || { echo "policy_shares.sh: no thread_policy_bench in $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "policy_shares.sh: /usr/bin/time is needed" >&2; exit 2; }
mkdir -p "$work/out" || exit 2

width=$((source_height * 16 / 9))
[ "$source_height" = 480 ] && width=854
clip=$work/clip${source_height}_${seconds}s.mp4
if [ ! -s "$clip" ]; then
  "$bin/cli_convert_bench" --make-clip "$clip" "$width" "$source_height" "$seconds" >/dev/null 2>&1 ||
    { echo "policy_shares.sh: cannot make $clip" >&2; exit 1; }
fi
ext=$(sed -n 's/.*(\*\.\([a-z0-9]*\)).*/\1/p' <<<"$format")
out=$work/out/policy_shares_out.${ext:-mp4}

cores_of() {  # the number of cores of a taskset list such as 10-13 or 0,10-14
  python3 -c "import sys
n=0
for part in sys.argv[1].split(','):
    a,_,b=part.partition('-'); n+= (int(b)-int(a)+1) if b else 1
print(n)" "$1"
}

run_point() {  # mask layout d e -> appends a line to runs
  local mask=$1 layout=$2 d=$3 e=$4 used
  if [ "$d" = auto ]; then
    used=$(env -u TESSIVANE_PIPELINE taskset -c "$mask" /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
      "$bench" --convert "$format" "$clip" "$out" auto auto 2>"$work/err") || { cat "$work/err" >&2; return 1; }
  else
    used=$(TESSIVANE_PIPELINE=$layout taskset -c "$mask" /usr/bin/time -f "%e %U %S %M" -o "$work/time" \
      "$bench" --convert "$format" "$clip" "$out" "$d" "$e" 2>"$work/err") || { cat "$work/err" >&2; return 1; }
  fi
  echo "$round|$mask|$layout|$d|$e|$(tail -1 "$work/time")|$used" >> "$work/runs"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$work/runs"
for round in $(seq "$rounds"); do
  for mask in $masks; do
    n=$(cores_of "$mask")
    run_point "$mask" auto auto auto || exit 1
    for layout in $layouts; do
      [ "$layout" = 1 ] && [ "$n" -lt 4 ] && continue  # the pipelined run needs its 4 stage threads
      for point in $grid; do
        d=${point%x*}
        e=${point#*x}
        [ "$d" -gt $((2 * n)) ] || [ "$e" -gt $((2 * n)) ] && continue
        run_point "$mask" "$layout" "$d" "$e" || exit 1
      done
    done
    # The serial one-thread run, the reference of the ratios.
    grep -q "^$round|$mask|0|1|1|" "$work/runs" || run_point "$mask" 0 1 1 || exit 1
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work/runs" "$format" "$source_height" "$seconds" <<'PY'
import sys, statistics, collections
runs = collections.defaultdict(dict)
used = {}
for line in open(sys.argv[1]):
    rnd, mask, layout, d, e, t, u = line.rstrip('\n').split('|')
    wall, user, system, peak = t.split()
    runs[(mask, layout, d, e)][rnd] = (float(wall), float(user) + float(system), int(peak) / 1024)
    if d == 'auto': used[mask] = u
def med(by_round, i): return statistics.median(v[i] for v in by_round.values())
masks = []
for (mask, *_rest) in runs:
    if mask not in masks: masks.append(mask)
print(f'{sys.argv[2]}, {sys.argv[3]}p source of {sys.argv[4]} s; layout 0 serial, 1 pipelined; auto: the policy (its counts: decoder encoder look-ahead)')
print()
print('| cores | serial 1 x 1 wall s | best fixed (layout dec x enc) | wall s | CPU s | MB | auto counts | auto wall s | CPU s | MB | auto / best wall | auto / best CPU | auto / serial 1 x 1 |')
print('|---|---|---|---|---|---|---|---|---|---|---|---|---|')
for mask in masks:
    points = {k: v for k, v in runs.items() if k[0] == mask}
    one = points[(mask, '0', '1', '1')]
    auto = points[(mask, 'auto', 'auto', 'auto')]
    fixed = {k: v for k, v in points.items() if k[1] != 'auto'}
    best = min(fixed, key=lambda k: med(fixed[k], 0))
    b = fixed[best]
    ratio_best = statistics.median(auto[r][0] / b[r][0] for r in auto if r in b)
    ratio_cpu = statistics.median(auto[r][1] / b[r][1] for r in auto if r in b)
    ratio_one = statistics.median(auto[r][0] / one[r][0] for r in auto if r in one)
    n = sum((int(p.partition('-')[2]) - int(p.partition('-')[0]) + 1) if '-' in p else 1 for p in mask.split(','))
    print(f'| {n} ({mask}) | {med(one,0):.2f} | {best[1]} {best[2]} x {best[3]} | {med(b,0):.2f} | {med(b,1):.2f} | {med(b,2):.0f} | '
          f'{used.get(mask, "?")} | {med(auto,0):.2f} | {med(auto,1):.2f} | {med(auto,2):.0f} | {ratio_best:.2f} | {ratio_cpu:.2f} | {ratio_one:.2f} |')
print()
print('All points (median wall s / CPU s / MB):')
print()
for mask in masks:
    cells = []
    for k, v in sorted(runs.items()):
        if k[0] != mask or k[1] == 'auto': continue
        cells.append(f'{k[1]}:{k[2]}x{k[3]} {med(v,0):.2f}/{med(v,1):.1f}/{med(v,2):.0f}')
    print(f'- {mask}: ' + ', '.join(cells))
PY
echo
echo "load average: $load_start at the start, $load_end at the end ($(nproc) cores)"
