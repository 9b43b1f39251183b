#!/usr/bin/env bash
# pipelined_pairs.sh: the pipelined run against the serial one, two builds of tessivane-cli in pairs.
#
#   bench/pipelined_pairs.sh [--rounds N] [--cores LIST] [--formats 'A;B'] BEFORE AFTER CLIP WORK
#
# BEFORE and AFTER are two tessivane-cli programs, CLIP a source (for example the 20 s 1280x720
# H.264 + AAC clip that `job_speed_bench --seconds 20` leaves in its --work folder as
# in/h264_aac_1280x720_20000ms_30fps.mp4), WORK a folder for the outputs. Each round converts CLIP
# into every format of the list with BEFORE and then AFTER, each as
# `convert --threads 1 --pipeline off` (serial, one codec thread) and then
# `convert --threads auto --pipeline on` (pipelined, the thread policy), all pinned to the cores of
# LIST (taskset -c; default 0-7, so that the policy sees 8 cores as in docs/benchmarks.md).
#
# Printed per format: for each build the median over the rounds of the pipelined run's wall time
# and CPU time (user + system) against its own serial run of the same round; then, within each
# round, AFTER's pipelined wall time over BEFORE's, and AFTER's pipelined/serial ratio over
# BEFORE's, medians over the rounds (a slow moment of a shared machine falls on the runs of a round
# together, but not evenly: two builds of the same code on 8 cores of a shared machine at load 8
# to 10 gave 0.71 to 1.27 in the ratio column with 3 rounds, 0.95 to 1.04 in both columns with 5).
# Default 5 rounds of iPhone, MP4 - MPEG4 Video, AVI - XviD Video and Apple TV H264 (320 x 240):
# about 4 minutes on a 20 s clip.
#
# Exit status: 0 measured, 1 a conversion failed, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

rounds=5
cores=0-7
formats_text='iPhone (*.mp4);MP4 - MPEG4 Video (*.mp4);AVI - XviD Video (*.avi);Apple TV H264 (320 x 240) (*.mp4)'
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --cores) [ $# -ge 2 ] || usage; cores=$2; shift 2 ;;
    --formats) [ $# -ge 2 ] || usage; formats_text=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "pipelined_pairs.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 4 ] || usage
case "$rounds" in ''|*[!0-9]*|0) echo "pipelined_pairs.sh: --rounds needs a positive number" >&2; exit 2 ;; esac
before=${positional[0]}
after=${positional[1]}
clip=${positional[2]}
work=${positional[3]}
for p in "$before" "$after"; do
  [ -x "$p" ] && "$p" version > /dev/null 2>&1 || { echo "pipelined_pairs.sh: not a working tessivane-cli: $p" >&2; exit 2; }
done
[ -f "$clip" ] || { echo "pipelined_pairs.sh: no clip $clip" >&2; exit 2; }
IFS=';' read -r -a formats <<< "$formats_text"
mkdir -p "$work/out" || exit 2
unset TESSIVANE_PIPELINE
times="$work/times"
: > "$times"

# One conversion; appends ROUND SIDE FORMAT-INDEX RUN WALL CPU to $times.
TIMEFORMAT='%R %U %S'
convert() {
  local round=$1 side=$2 index=$3 run=$4 program=$5
  shift 5
  local t
  if ! t=$( { time taskset -c "$cores" "$program" convert -f "${formats[$index]}" -o "$work/out" --overwrite "$@" "$clip" \
                > "$work/last.log" 2>&1; } 2>&1 ); then
    echo "pipelined_pairs.sh: failed: $program convert -f '${formats[$index]}' $* (see $work/last.log)" >&2
    exit 1
  fi
  grep -q ' 0 failed' "$work/last.log" || { echo "pipelined_pairs.sh: a job failed, see $work/last.log" >&2; exit 1; }
  read -r wall user sys <<< "$t"
  echo "$round $side $index $run $wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" >> "$times"
}

echo "BEFORE: $before"
echo "AFTER:  $after"
echo "clip: $clip; $rounds rounds on cores $cores; load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; ++r)); do
  for i in "${!formats[@]}"; do
    for side in before after; do
      if [ "$side" = before ]; then program=$before; else program=$after; fi
      convert "$r" "$side" "$i" serial "$program" --threads 1 --pipeline off
      convert "$r" "$side" "$i" pipelined "$program" --threads auto --pipeline on
    done
  done
  echo "round $r done; load $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo
echo "| format | BEFORE serial 1 thread wall s | BEFORE pipelined auto: wall / CPU against serial | AFTER serial 1 thread wall s | AFTER pipelined auto: wall / CPU against serial | AFTER / BEFORE: pipelined wall | AFTER / BEFORE: pipelined wall ratio |"
echo "|---|---|---|---|---|---|---|"
for i in "${!formats[@]}"; do
  awk -v i="$i" -v name="${formats[$i]}" '
    function median(list,   n, v, a, b, t) {
      n = split(list, v, " ")
      for (a = 1; a <= n; ++a) for (b = a + 1; b <= n; ++b) if (v[b] < v[a]) { t = v[a]; v[a] = v[b]; v[b] = t }
      return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    $3 == i { wall[$1, $2, $4] = $5; cpu[$1, $2, $4] = $6; rounds[$1] = 1 }
    END {
      for (r in rounds) {
        for (s = 0; s < 2; ++s) {
          side = s ? "after" : "before"
          sw[side] = sw[side] " " wall[r, side, "serial"]
          wr[side, r] = wall[r, side, "pipelined"] / wall[r, side, "serial"]
          w[side] = w[side] " " wr[side, r]
          c[side] = c[side] " " cpu[r, side, "pipelined"] / cpu[r, side, "serial"]
        }
        q = q " " wr["after", r] / wr["before", r]
        d = d " " wall[r, "after", "pipelined"] / wall[r, "before", "pipelined"]
      }
      printf "| %s | %.2f | %.2f / %.2f | %.2f | %.2f / %.2f | **%.2f** | %.2f |\n", name, median(sw["before"]),
             median(w["before"]), median(c["before"]), median(sw["after"]), median(w["after"]), median(c["after"]),
             median(d), median(q)
    }' "$times"
done
echo
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
