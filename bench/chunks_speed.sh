#!/usr/bin/env bash
# chunks_speed.sh: one 1080p job of a preset encoded whole with automatic threads, and in chunks
# (convert --chunks N: the parts at once, each with its share of the cores, then joined).
#
#   bench/chunks_speed.sh [--preset NAME] [--seconds S] [--chunks N] [--cores LIST] BUILD_BIN WORK
#
# BUILD_BIN is a build's bin folder (its tessivane-cli, its presets/ and its cli_convert_bench,
# whose --make-clip child writes the H.264 + AAC 1920x1080 25 fps source of S seconds, default 12,
# a key picture every 12 pictures, into WORK once). The preset defaults to "HEVC MKV" (libx265
# medium), N to 3. The two runs go back to back under /usr/bin/time (wall, CPU, peak resident
# memory); with --cores LIST both are pinned there (taskset -c LIST; the thread policy then sees
# that many cores). Both outputs are then read back: tessivane-cli compare scores every decoded
# picture of each against the source (its count is the pictures' count), tessivane-cli probe
# gives the duration.
#
# Printed: a Markdown table (wall, CPU, peak, pictures, duration of each run), the speed-up (whole
# wall / chunked wall), the mean and lowest SSIM of each against the source, the load average at
# the start and the end, and the command.
#
# Exit status: 0 measured, 1 a run failed, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

preset="HEVC MKV"
seconds=12
chunks=3
cores=""
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) [ $# -ge 2 ] || usage; preset=$2; shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --chunks) [ $# -ge 2 ] || usage; chunks=$2; shift 2 ;;
    --cores) [ $# -ge 2 ] || usage; cores=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "chunks_speed.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 2 ] || usage
bin=${positional[0]}
work=${positional[1]}
cli=$bin/tessivane-cli
[ -x "$cli" ] || { echo "chunks_speed.sh: no tessivane-cli in $bin" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "chunks_speed.sh: /usr/bin/time is needed" >&2; exit 2; }
command -v jq > /dev/null || { echo "chunks_speed.sh: jq is needed" >&2; exit 2; }
mkdir -p "$work/config" "$work/whole" "$work/chunked" || exit 2
export XDG_CONFIG_HOME=$work/config  # the shipped presets only
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")

clip=$work/clip1080_${seconds}s.mp4
if [ ! -s "$clip" ]; then
  "$bin/cli_convert_bench" --make-clip "$clip" 1920 1080 "$seconds" >/dev/null 2>&1 ||
    { echo "chunks_speed.sh: cannot make $clip" >&2; exit 1; }
fi

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
run() {  # NAME ARGS...: one conversion into $work/NAME, its figures into $work/NAME.time
  local name=$1
  shift
  rm -f "$work/$name"/*
  if ! "${pin[@]}" /usr/bin/time -f "%e %U %S %M" -o "$work/$name.time" "$cli" convert --preset "$preset" \
       -o "$work/$name" "$@" "$clip" > "$work/$name.log" 2>&1; then
    echo "chunks_speed.sh: the $name run failed, see $work/$name.log" >&2
    exit 1
  fi
}
run whole --threads auto
run chunked --threads auto --chunks "$chunks"
load_end=$(cut -d' ' -f1-3 /proc/loadavg)

facts() {  # NAME: wall CPU peak-MB pictures duration-s ssim-mean ssim-min
  local output
  output=$(ls "$work/$1"/* | head -1)
  read -r wall user sys peak < <(tail -1 "$work/$1.time")
  local duration scores
  duration=$("$cli" probe --json "$output" 2>/dev/null | jq -r '.[0].duration // "?"')
  # compare decodes every picture of the output: its frame count is the pictures' count.
  scores=$("${pin[@]}" "$cli" compare --json "$output" "$clip" 2>/dev/null)
  printf '%s %s %s %s %s %s %s\n' "$wall" "$(echo "$user + $sys" | bc)" "$((peak / 1024))" \
    "$(echo "$scores" | jq -r '.frames // "?"')" "$duration" \
    "$(echo "$scores" | jq -r '.ssim.mean // "?"')" "$(echo "$scores" | jq -r '.ssim.min // "?"')"
}
read -r w_wall w_cpu w_peak w_pics w_dur w_ssim w_min < <(facts whole)
read -r c_wall c_cpu c_peak c_pics c_dur c_ssim c_min < <(facts chunked)

echo "1080p H.264 + AAC source, ${seconds} s at 25 fps; preset \"$preset\"; cores: ${cores:-all $(nproc)}"
echo "load average at the start: $load_start; at the end: $load_end"
echo
echo "| run | wall s | CPU s | peak MB | pictures | duration | SSIM mean | SSIM min |"
echo "|---|---|---|---|---|---|---|---|"
echo "| whole, --threads auto | $w_wall | $w_cpu | $w_peak | $w_pics | $w_dur | $w_ssim | $w_min |"
echo "| --chunks $chunks, --threads auto | $c_wall | $c_cpu | $c_peak | $c_pics | $c_dur | $c_ssim | $c_min |"
echo
echo "Speed-up (whole wall / chunked wall): $(echo "scale=2; $w_wall / $c_wall" | bc)"
echo
echo "Command: \`bench/chunks_speed.sh --preset \"$preset\" --seconds $seconds --chunks $chunks${cores:+ --cores $cores} $bin WORK\`"
