#!/usr/bin/env bash
# engine_cpu_pairs.sh: the engine's CPU against the bare loop at one thread, two builds in pairs.
#
#   bench/engine_cpu_pairs.sh [--rounds N] [--seconds S] [--core C] BEFORE AFTER WORK
#
# BEFORE and AFTER are two engine_bench programs (for example /work/baseline/bin/engine_bench and
# build/bin/engine_bench). Each round runs `engine_bench --seconds S --repeat 1` of BEFORE, then of
# AFTER, both pinned to core C (taskset; default the last core), each with a clip folder of its
# own under WORK (made in the first round, then reused). engine_bench itself runs the engine and
# its bare decode + scale + resample + encode loop back to back in child processes, serial run,
# one codec thread; its ratio is the engine's CPU seconds over the bare loop's.
#
# Printed: per preset the median (and range) of BEFORE's and of AFTER's ratios over the rounds,
# and the median of AFTER's ratio over BEFORE's within the same round (the paired figure: a slow
# moment of a shared machine falls on both builds of a round). Default 7 rounds of a 10 s clip,
# about 5 minutes.
#
# Exit status: 0 measured, 1 an engine_bench run failed, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

rounds=7
seconds=10
core=$(( $(nproc) - 1 ))
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --core) [ $# -ge 2 ] || usage; core=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "engine_cpu_pairs.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 3 ] || usage
case "$rounds" in ''|*[!0-9]*|0) echo "engine_cpu_pairs.sh: --rounds needs a positive number" >&2; exit 2 ;; esac
before=${positional[0]}
after=${positional[1]}
work=${positional[2]}
for p in "$before" "$after"; do
  [ -x "$p" ] || { echo "engine_cpu_pairs.sh: not a program: $p" >&2; exit 2; }
done
mkdir -p "$work/before" "$work/after" || exit 2
: > "$work/ratios"

echo "BEFORE: $before"
echo "AFTER:  $after"
echo "$rounds rounds, ${seconds} s clip, core $core; load at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= rounds; ++r)); do
  for side in before after; do
    if [ "$side" = before ]; then program=$before; else program=$after; fi
    if ! taskset -c "$core" "$program" --seconds "$seconds" --repeat 1 --work "$work/$side" > "$work/$side.md" 2>&1; then
      echo "engine_cpu_pairs.sh: $program failed, see $work/$side.md" >&2
      exit 1
    fi
    # Rows: | Preset | fps | engine CPU | bare CPU | ratio (range) | RSS |; the preset's name up to "(".
    awk -F'|' -v side="$side" -v round="$r" '/^\| (iPhone|Apple TV|HEVC|AV1)/ {
        name = $2; sub(/ \(.*/, "", name); sub(/^ /, "", name)
        split($6, a, " "); print round "\t" side "\t" name "\t" a[1] }' "$work/$side.md" >> "$work/ratios"
  done
  echo "round $r: $(awk -F'\t' -v r="$r" '$1 == r { printf "%s %s %s; ", $2, $3, $4 }' "$work/ratios")"
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| preset | BEFORE engine/bare CPU | AFTER engine/bare CPU | AFTER / BEFORE (same round) |"
echo "|---|---|---|---|"
awk -F'\t' '
  function median(list, n,   i, j, t, v) {
    n = split(list, v, " ")
    for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
    lo = v[1]; hi = v[n]
    return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
  }
  { key = $3; if (!(key in seen)) { seen[key] = 1; order[++count] = key }
    value[$1, $2, key] = $4; rounds[$1] = 1 }
  END {
    for (k = 1; k <= count; ++k) {
      key = order[k]; b = ""; a = ""; q = ""
      for (r in rounds) {
        b = b " " value[r, "before", key]; a = a " " value[r, "after", key]
        if (value[r, "before", key] > 0) q = q " " value[r, "after", key] / value[r, "before", key]
      }
      mb = median(b); lb = lo; hb = hi
      ma = median(a); la = lo; ha = hi
      mq = median(q); lq = lo; hq = hi
      printf "| %s | %.3f (%.3f .. %.3f) | %.3f (%.3f .. %.3f) | **%.3f** (%.3f .. %.3f) |\n", key, mb, lb, hb, ma, la, ha, mq, lq, hq
    }
  }' "$work/ratios"
