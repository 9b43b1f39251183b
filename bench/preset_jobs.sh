#!/usr/bin/env bash
# preset_jobs.sh: one 1080p job per shipped video preset, one codec thread against auto.
#
#   bench/preset_jobs.sh [--seconds S] [--rounds N] [--cores LIST] BUILD_BIN WORK
#
# BUILD_BIN is a build's bin folder (build/bin or build-release/bin: its tessivane-cli, its
# presets/ and its cli_convert_bench, whose --make-clip child writes the H.264 + AAC 1920x1080
# 25 fps source of S seconds, default 3, into WORK once). Each round converts the clip with every
# video preset at its shipped settings, `--threads 1` then `--threads auto` back to back (a slow
# moment of a shared machine falls on both), each under /usr/bin/time: wall, CPU (user + system)
# and peak resident memory. With --cores LIST every run is pinned there (taskset -c LIST; the
# thread policy then sees that many cores).
#
# Printed: a Markdown table per preset with the medians over the rounds, the wall and CPU ratios
# of auto over one thread (the paired figure: the median of the per-round ratios), the load
# average at the start and the end, and the command.
#
# Exit status: 0 measured, 1 a run failed, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

seconds=3
rounds=1
cores=""
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --cores) [ $# -ge 2 ] || usage; cores=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "preset_jobs.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || usage
case "$rounds" in ''|*[!0-9]*|0) echo "preset_jobs.sh: --rounds needs a positive number" >&2; exit 2 ;; esac
bin=${positional[0]}
work=${positional[1]}
cli=$bin/tessivane-cli
[ -x "$cli" ] || { echo "preset_jobs.sh: no tessivane-cli in $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "preset_jobs.sh: /usr/bin/time is needed" >&2; exit 2; }
mkdir -p "$work/config" "$work/out" || exit 2
export XDG_CONFIG_HOME=$work/config  # the shipped presets only
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")

clip=$work/clip1080_${seconds}s.mp4
if [ ! -s "$clip" ]; then
  "$bin/cli_convert_bench" --make-clip "$clip" 1920 1080 "$seconds" >/dev/null 2>&1 ||
    { echo "preset_jobs.sh: cannot make $clip" >&2; exit 1; }
fi

presets=("H.264 MP4 1080p" "H.264 MP4 Phone 720p" "HEVC MP4" "HEVC MP4 10-bit" "HEVC MKV" "AV1 MP4" "AV1 MKV" "VP9 WebM")
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
: > "$work/runs"
for ((r = 1; r <= rounds; ++r)); do
  for p in "${presets[@]}"; do
    for t in 1 auto; do
      if ! "${pin[@]}" /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$cli" convert --preset "$p" -o "$work/out" \
           --overwrite --threads "$t" "$clip" > "$work/log" 2>&1; then
        echo "preset_jobs.sh: $p --threads $t failed, see $work/log" >&2
        exit 1
      fi
      read -r wall user sys peak < <(tail -1 "$work/time")
      printf '%s\t%s\t%s\t%s\t%s\n' "$p" "$t" "$wall" "$(echo "$user + $sys" | bc)" "$((peak / 1024))" >> "$work/runs"
    done
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

median() { sort -g | awk '{v[NR]=$1} END {if (NR % 2) print v[(NR+1)/2]; else printf "%g\n", (v[NR/2]+v[NR/2+1])/2}'; }
echo "1080p H.264 + AAC source, ${seconds} s at 25 fps; $rounds round(s); cores: ${cores:-all $(nproc)}"
echo "load average at the start: $load_start; at the end: $load_end"
echo
echo "| preset | wall s, 1 thread | CPU s, 1 thread | peak MB, 1 thread | wall s, auto | CPU s, auto | peak MB, auto | wall auto / 1 | CPU auto / 1 |"
echo "|---|---|---|---|---|---|---|---|---|"
for p in "${presets[@]}"; do
  col() { awk -F'\t' -v p="$p" -v t="$1" -v c="$2" '$1 == p && $2 == t {print $c}' "$work/runs" | median; }
  ratio() {
    paste <(awk -F'\t' -v p="$p" -v c="$1" '$1 == p && $2 == "auto" {print $c}' "$work/runs") \
          <(awk -F'\t' -v p="$p" -v c="$1" '$1 == p && $2 == "1" {print $c}' "$work/runs") |
      awk '{printf "%.3f\n", $1 / $2}' | median
  }
  echo "| $p | $(col 1 3) | $(col 1 4) | $(col 1 5) | $(col auto 3) | $(col auto 4) | $(col auto 5) | $(ratio 3) | $(ratio 4) |"
done
echo
echo "Command: \`bench/preset_jobs.sh --seconds $seconds --rounds $rounds${cores:+ --cores $cores} $bin WORK\`"
