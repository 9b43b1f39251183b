#!/usr/bin/env bash
# target_quality.sh: convert --target-quality on textured 1080p and 720p sources with the H.264,
# HEVC and AV1 presets: what the search chose and cost, and what the whole output reached.
#
#   bench/target_quality.sh [--seconds S] [--target SSIM] [--cores LIST] [--presets LIST] [--sizes LIST]
#                           BUILD_BIN WORK
#
# BUILD_BIN is a build's bin folder (its tessivane-cli, its presets/ and its target_quality_tool,
# which writes the sources into WORK once: the textured picture in scenes of still, slow, fast and
# very fast pans, 25 fps, H.264 + AAC, S seconds, default 60). For every source and preset (LIST:
# preset names separated by commas; default "H.264 MP4 1080p,HEVC MP4,AV1 MP4"):
#   1. convert --target-quality ssim:SSIM (default 0.98) with an empty cache: the search's value,
#      trials, predicted SSIM and bytes and seconds (the JSON "done" event), and the whole run's
#      wall time; the full encode's time is the run's less the search's;
#   2. the output scored by `tessivane-cli compare` and by target_quality_tool's own libavfilter
#      graph (both must be at least SSIM - 0.003);
#   3. convert --quality VALUE-1 (one step better): its output must be larger than the chosen one;
#   4. the first run again on the cache it left: its trials (0 expected) and search seconds.
# With --cores LIST every run is pinned there (taskset -c LIST); --sizes LIST: the sources'
# sizes, separated by commas (default 1920x1080,1280x720).
#
# Printed: a Markdown table, one row per source and preset, the load average at the start and the
# end, and the command. Exit status: 0 measured and every check held, 1 a run failed or a check
# did not hold, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

seconds=60
target=0.98
cores=""
preset_list="H.264 MP4 1080p,HEVC MP4,AV1 MP4"
size_list="1920x1080,1280x720"
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --target) [ $# -ge 2 ] || usage; target=$2; shift 2 ;;
    --cores) [ $# -ge 2 ] || usage; cores=$2; shift 2 ;;
    --presets) [ $# -ge 2 ] || usage; preset_list=$2; shift 2 ;;
    --sizes) [ $# -ge 2 ] || usage; size_list=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "target_quality.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || usage
bin=${positional[0]}
work=${positional[1]}
cli=$bin/tessivane-cli
tool=$bin/target_quality_tool
[ -x "$cli" ] || { echo "target_quality.sh: no tessivane-cli in $bin" >&2; exit 2; }
[ -x "$tool" ] || { echo "target_quality.sh: no target_quality_tool in $bin" >&2; exit 2; }
command -v python3 >/dev/null || { echo "target_quality.sh: python3 is needed (to read the JSON events)" >&2; exit 2; }
mkdir -p "$work/config" "$work/out" || exit 2
export XDG_CONFIG_HOME=$work/config  # the shipped presets only
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")
IFS=',' read -r -a presets <<< "$preset_list"

# field NAME of the target object of the last "done" or "fail" event in FILE
target_field() {
  python3 -c '
import json, sys
end = None
for line in open(sys.argv[1]):
    line = line.strip()
    if line:
        e = json.loads(line)
        if e.get("event") in ("done", "fail"):
            end = e
if end is None: sys.exit(1)
v = end.get("target", {}).get(sys.argv[2]) if sys.argv[2] != "output" else end.get("output")
print(v if v is not None else "")' "$1" "$2"
}
now() { date +%s.%N; }

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
failed=0
rows=()
IFS=',' read -r -a sizes <<< "$size_list"
for size in "${sizes[@]}"; do
  w=${size%x*}
  h=${size#*x}
  clip=$work/textured_${h}p_${seconds}s.mp4
  if [ ! -s "$clip" ]; then
    "$tool" clip "$clip" "$w" "$h" "$seconds" || { echo "target_quality.sh: cannot make $clip" >&2; exit 1; }
  fi
  for preset in "${presets[@]}"; do
    tag=$(echo "${h}p-$preset" | tr -c 'A-Za-z0-9.\n-' '_')
    cache=$work/cache-$tag
    rm -rf "$cache" "$work/out/$tag" "$work/out/$tag-better" "$work/out/$tag-again"
    mkdir -p "$work/out/$tag" "$work/out/$tag-better" "$work/out/$tag-again"
    t0=$(now)
    XDG_CACHE_HOME=$cache "${pin[@]}" "$cli" convert --json --preset "$preset" --target-quality "ssim:$target" \
      -o "$work/out/$tag" "$clip" > "$work/out/$tag.json" 2> "$work/out/$tag.err" ||
      { echo "target_quality.sh: the run of $tag failed (see $work/out/$tag.err)" >&2; failed=1; continue; }
    t1=$(now)
    value=$(target_field "$work/out/$tag.json" value)
    trials=$(target_field "$work/out/$tag.json" trials)
    predicted=$(target_field "$work/out/$tag.json" predicted)
    predicted_bytes=$(target_field "$work/out/$tag.json" predicted_bytes)
    search_s=$(target_field "$work/out/$tag.json" search_s)
    reached=$(target_field "$work/out/$tag.json" reached)
    output=$(target_field "$work/out/$tag.json" output)
    wall=$(echo "$t1 - $t0" | bc -l)
    full=$(echo "$wall - $search_s" | bc -l)
    share=$(echo "100 * $search_s / $full" | bc -l)
    bytes=$(stat -c %s "$output")
    compared=$("${pin[@]}" "$cli" compare --json "$output" "$clip" | python3 -c 'import json,sys; print(json.load(sys.stdin)["ssim"]["mean"])')
    own=$("${pin[@]}" "$tool" ssim "$output" "$clip" | cut -d' ' -f1)
    XDG_CACHE_HOME=$work/cache-none "${pin[@]}" "$cli" convert --preset "$preset" --quality $((value - 1)) \
      -o "$work/out/$tag-better" "$clip" > /dev/null 2>&1 || { echo "target_quality.sh: $tag at $((value - 1)) failed" >&2; failed=1; }
    better=$(stat -c %s "$work/out/$tag-better"/* 2>/dev/null | head -1)
    XDG_CACHE_HOME=$cache "${pin[@]}" "$cli" convert --json --preset "$preset" --target-quality "ssim:$target" \
      -o "$work/out/$tag-again" "$clip" > "$work/out/$tag-again.json" 2>/dev/null || failed=1
    again_trials=$(target_field "$work/out/$tag-again.json" trials)
    again_s=$(target_field "$work/out/$tag-again.json" search_s)
    ok=yes
    awk -v a="$compared" -v b="$own" -v t="$target" 'BEGIN { exit !(a >= t - 0.003 && b >= t - 0.003) }' || ok="no (SSIM)"
    [ -n "$better" ] && [ "$bytes" -lt "$better" ] || ok="no (size)"
    [ "$again_trials" = "0" ] || ok="no (cache)"
    [ "$reached" = "True" ] || ok="no (not reached)"
    [ "$ok" = yes ] || failed=1
    rows+=("$(printf '| %s | %s | %s | %s | %.4f | %.1f | %.1f | %.4f | %.4f | %.1f | %.1f | %.1f | %.0f %% | %s | %.1f | %s |' \
      "${h}p" "$preset" "$value" "$trials" "$predicted" "$(echo "$predicted_bytes / 1000000" | bc -l)" \
      "$(echo "$bytes / 1000000" | bc -l)" "$compared" "$own" "$(echo "${better:-0} / 1000000" | bc -l)" \
      "$search_s" "$full" "$share" "$again_trials" "$again_s" "$ok")")
  done
done
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

echo "Target SSIM $target, sources ${seconds} s (textured, scenes), cores: ${cores:-all}"
echo
echo "| source | preset | value | trials | predicted SSIM | predicted MB | output MB | compare SSIM | own graph SSIM | value-1 MB | search s | full encode s | search / full | cached trials | cached search s | checks |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for r in "${rows[@]}"; do echo "$r"; done
echo
echo "load average: $load_start at the start, $load_end at the end"
echo "command: bench/target_quality.sh --seconds $seconds --target $target ${cores:+--cores $cores }--presets \"$preset_list\" --sizes $size_list $bin $work"
exit $failed
