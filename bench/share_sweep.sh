#!/usr/bin/env bash
# share_sweep.sh: `--threads auto` against the fixed counts for every encoder the presets and the
# light formats use, from 480p, 720p and 1080p sources, on one share of the machine.
#
#   bench/share_sweep.sh [--rounds N] [--seconds S] [--sources "480 720 1080"] [--counts "2 4 6 8 12+"]
#                        MASK BUILD_BIN WORK [JOB...]
#
# Runs bench/share_checks.sh --no-serial once per source height on the affinity mask MASK (one
# taskset list, e.g. 7-14), with JOB... (default: iPhone, Xvid, Apple TV H264 720p, and the presets
# H.264 MP4 1080p, HEVC MP4, AV1 MP4, VP9 WebM), and prints its tables one after the other, each
# under its source. Counts with a "+" run even where they exceed the mask's cores (see
# share_checks.sh). Sources of S seconds (default 10) keep a sweep of one share within minutes.
#
# Exit status: 0 measured, 1 a run failed, 2 bad usage.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

rounds=2
seconds=10
sources="480 720 1080"
counts="2 4 6 8 12+"
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    --rounds) [ $# -ge 2 ] || usage; rounds=$2; shift 2 ;;
    --seconds) [ $# -ge 2 ] || usage; seconds=$2; shift 2 ;;
    --sources) [ $# -ge 2 ] || usage; sources=$2; shift 2 ;;
    --counts) [ $# -ge 2 ] || usage; counts=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "share_sweep.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -ge 3 ] || usage
mask=${positional[0]}
bin=${positional[1]}
work=${positional[2]}
jobs=("${positional[@]:3}")
[ ${#jobs[@]} -gt 0 ] || jobs=("iPhone (*.mp4)" "AVI - XviD Video (*.avi)" "Apple TV H264 (1280 x 720) (*.mp4)"
  "preset:H.264 MP4 1080p" "preset:HEVC MP4" "preset:AV1 MP4" "preset:VP9 WebM")
here=$(dirname "$0")

for source in $sources; do
  echo "#### ${source}p source, $(taskset -c "$mask" nproc) cores ($mask)"
  echo
  "$here/share_checks.sh" --rounds "$rounds" --seconds "$seconds" --source "$source" --masks "$mask" \
    --counts "$counts" --no-serial "$bin" "$work/$source" "${jobs[@]}" || exit 1
  echo
done
