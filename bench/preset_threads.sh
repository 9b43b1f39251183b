#!/usr/bin/env bash
# preset_threads.sh: the thread counts of the newer video encoders (libx265, libsvtav1,
# libvpx-vp9) through their shipped presets, at 720p and 1080p, on affinity masks of 2, 4 and 8
# cores: `--threads N` for each N up to the mask's cores, and `--threads auto` (the policy).
#
#   bench/preset_threads.sh [--seconds S] [--rounds N] [--first CORE] BUILD_BIN WORK
#
# BUILD_BIN is a build's bin folder (its tessivane-cli, presets/ and cli_convert_bench, whose
# --make-clip child writes the H.264 + AAC 25 fps sources of S seconds, default 3, into WORK).
# Every run is pinned to cores FIRST.. (taskset -c; default 0) and timed by /usr/bin/time: wall,
# CPU (user + system). In a round every count of a preset, size and mask runs back to back, so a
# slow moment of a shared machine falls on all of them; the figures are medians over the rounds.
#
# Printed: one Markdown row per preset, source, mask and count: wall, CPU, CPU / wall, and the
# wall against --threads 1 of the same round (median of the per-round ratios); the load average
# at the start and the end.
#
# Exit status: 0 measured, 1 a run failed, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

seconds=3
rounds=1
first=0
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --first) [ $# -ge 2 ] || usage; first=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "preset_threads.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || usage
bin=${positional[0]}
work=${positional[1]}
cli=$bin/tessivane-cli
[ -x "$cli" ] || { echo "preset_threads.sh: no tessivane-cli in $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "preset_threads.sh: /usr/bin/time is needed" >&2; exit 2; }
mkdir -p "$work/config" "$work/out" || exit 2
export XDG_CONFIG_HOME=$work/config  # the shipped presets only

declare -A clips
for size in 720 1080; do
  width=$((size * 16 / 9))
  clips[$size]=$work/clip${size}_${seconds}s.mp4
  if [ ! -s "${clips[$size]}" ]; then
    "$bin/cli_convert_bench" --make-clip "${clips[$size]}" "$width" "$size" "$seconds" >/dev/null 2>&1 ||
      { echo "preset_threads.sh: cannot make ${clips[$size]}" >&2; exit 1; }
  fi
done

presets=("HEVC MP4" "AV1 MP4" "VP9 WebM")
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$work/runs"
for round in $(seq "$rounds"); do
  for preset in "${presets[@]}"; do
    for size in 720 1080; do
      for mask in 2 4 8; do
        counts=(1 2 4 8)
        for threads in "${counts[@]}" auto; do
          [ "$threads" != auto ] && [ "$threads" -gt "$mask" ] && continue
          if ! taskset -c "$first-$((first + mask - 1))" /usr/bin/time -f "%e %U %S" -o "$work/time" \
              "$cli" convert --preset "$preset" --threads "$threads" --overwrite -o "$work/out" \
              "${clips[$size]}" >/dev/null 2>"$work/err"; then
            echo "preset_threads.sh: $preset $size $mask $threads failed:" >&2
            tail -3 "$work/err" >&2
            exit 1
          fi
          echo "$round|$preset|$size|$mask|$threads|$(tail -1 "$work/time")" >> "$work/runs"
        done
      done
    done
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$work/runs" <<'PY'
import sys, statistics, collections
runs = collections.defaultdict(dict)
for line in open(sys.argv[1]):
    rnd, preset, size, mask, threads, t = line.rstrip('\n').split('|')
    e, u, s = map(float, t.split())
    runs[(preset, int(size), int(mask), threads)][rnd] = (e, u + s)
print('| preset | source | cores | --threads | wall s | CPU s | CPU / wall | wall / wall at 1 |')
print('|---|---|---|---|---|---|---|---|')
for (preset, size, mask, threads), by_round in runs.items():
    one = runs[(preset, size, mask, '1')]
    wall = statistics.median(v[0] for v in by_round.values())
    cpu = statistics.median(v[1] for v in by_round.values())
    ratio = statistics.median(by_round[r][0] / one[r][0] for r in by_round if r in one)
    print(f'| {preset} | {size}p | {mask} | {threads} | {wall:.2f} | {cpu:.2f} | {cpu / wall:.2f} | {ratio:.2f} |')
PY
echo
echo "load average: $load_start at the start, $load_end at the end ($(nproc) cores)"
