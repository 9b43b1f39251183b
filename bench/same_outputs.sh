#!/usr/bin/env bash
# same_outputs.sh: do two builds of tessivane-cli write the same bytes?
#
#   bench/same_outputs.sh [-j N] [--field DIR] [--samples DIR] BEFORE AFTER SCRATCH
#
# BEFORE and AFTER are two tessivane-cli programs (for example /work/baseline/bin/tessivane-cli
# and build/bin/tessivane-cli); SCRATCH is a folder for their outputs (created when missing; when
# it exists it must be empty or a folder this script made before, whose contents it replaces).
#
# Both programs convert the same corpus, each file on its own:
#   - into every format of the catalogue (`tessivane-cli formats`, read from BEFORE; a format that
#     only one of the two lists is a difference) with
#     `tessivane-cli convert -f FORMAT -o DIR --overwrite --threads 1 --pipeline off|on FILE...`;
#   - with the engine jobs below (`tessivane-cli engine -i FILE -pipeline 0|1 OPTIONS OUT`), one
#     per encoder the engine offers whose output is deterministic; the engine command runs its
#     codecs on one thread (the component's default; it refuses a -threads option).
# Every job runs serially (off / 0) and pipelined (on / 1), so both schedules of the run are
# compared between the builds. Then every output file of BEFORE is compared byte for byte with
# AFTER's file of the same name (cmp), and so are the exit statuses of the commands. One line per
# difference, then a total.
#
# The corpus:
#   - the generated field fixtures (tests/support/FieldCorpus.cpp: files shaped like real
#     recordings), which the tests write into the build's fixture cache as
#     build/fixture-cache/field-<hash>/NAME (the hash changes with every build of the test
#     support). By default the field-* folder under build/fixture-cache of this repository with
#     the most files, the newest among equals; --field DIR names another. To have all of them made:
#       build/bin/probe_tests --gtest_filter='FieldCorpus.EveryFileOpensAndDecodesCleanly'
#   - the real sample files in samples-cache/ of this repository (--samples DIR for another;
#     --samples '' for none). Files ending in .txt or .part are left out, as the tests do.
# Source names must be unique without their extension (the outputs are named after them).
#
# -j N runs N commands at once (default: the number of processors). With -j 4 the 24-file corpus
# (27 formats and 13 engine jobs, serial and pipelined, for both programs: about 3700 outputs and
# statuses) took 3.5 minutes on a shared machine that other builds kept at a load of 10 to 14.
#
# Exit status: 0 all outputs and statuses the same, 1 something differs, 2 bad usage or a program
# that does not run.
#
# Not part of CI. The logs of every command stay in SCRATCH/{before,after}/log/.
set -uo pipefail

usage() {
  sed -n '2,/^set -uo/p' "$0" | sed -e '/^set -uo/d' -e 's/^# \{0,1\}//' >&2
  exit 2
}

repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 4)
field=""
samples="$repo/samples-cache"
positional=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    --field) [ $# -ge 2 ] || usage; field=$2; shift 2 ;;
    --samples) [ $# -ge 2 ] || usage; samples=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) echo "same_outputs.sh: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
[ ${#positional[@]} -eq 3 ] || usage
case "$jobs" in ''|*[!0-9]*|0) echo "same_outputs.sh: -j needs a positive number" >&2; exit 2 ;; esac

abs() { (cd "$(dirname "$1")" 2>/dev/null && echo "$(pwd)/$(basename "$1")"); }
before=$(abs "${positional[0]}")
after=$(abs "${positional[1]}")
scratch=${positional[2]}
for p in "$before" "$after"; do
  if [ -z "$p" ] || [ ! -x "$p" ] || ! "$p" version >/dev/null 2>&1; then
    echo "same_outputs.sh: not a working tessivane-cli: ${p:-?}" >&2
    exit 2
  fi
done

# ---- the corpus
if [ -z "$field" ]; then
  best=0
  for d in "$repo"/build/fixture-cache/field-*/; do
    [ -d "$d" ] || continue
    n=$(find "$d" -maxdepth 1 -type f | wc -l)
    if [ "$n" -gt "$best" ] || { [ "$n" -eq "$best" ] && [ "$d" -nt "$field" ]; }; then
      best=$n
      field=${d%/}
    fi
  done
  if [ -z "$field" ]; then
    echo "same_outputs.sh: no field corpus under $repo/build/fixture-cache (run" >&2
    echo "  build/bin/probe_tests --gtest_filter='FieldCorpus.EveryFileOpensAndDecodesCleanly'" >&2
    echo "or give --field DIR)" >&2
    exit 2
  fi
fi
[ -d "$field" ] || { echo "same_outputs.sh: no folder $field" >&2; exit 2; }
sources=()
for d in "$field" ${samples:+"$samples"}; do
  [ -d "$d" ] || { echo "same_outputs.sh: no folder $d" >&2; exit 2; }
  while IFS= read -r f; do
    case "$f" in *.txt|*.part) continue ;; esac
    sources+=("$(cd "$(dirname "$f")" && pwd)/$(basename "$f")")
  done < <(find -L "$d" -maxdepth 1 -type f -name '*.*' | LC_ALL=C sort)
done
[ ${#sources[@]} -gt 0 ] || { echo "same_outputs.sh: the corpus is empty" >&2; exit 2; }
dupes=$(for f in "${sources[@]}"; do b=${f##*/}; echo "${b%.*}"; done | sort | uniq -d)
if [ -n "$dupes" ]; then
  echo "same_outputs.sh: source names that differ only in their extension: $dupes" >&2
  exit 2
fi

# ---- the scratch folder
if [ -e "$scratch" ]; then
  if [ ! -f "$scratch/.same_outputs" ] && [ -n "$(ls -A "$scratch" 2>/dev/null)" ]; then
    echo "same_outputs.sh: $scratch is not empty and was not made by this script" >&2
    exit 2
  fi
  rm -rf "${scratch:?}/before" "${scratch:?}/after"
fi
mkdir -p "$scratch" || exit 2
scratch=$(cd "$scratch" && pwd)
touch "$scratch/.same_outputs"

# ---- the formats
list_formats() { "$1" formats | sed -e 's/  \+[^ ]*$//' -e 's/ *$//'; }
mapfile -t formats < <(list_formats "$before")
mapfile -t formats_after < <(list_formats "$after")
[ ${#formats[@]} -gt 0 ] || { echo "same_outputs.sh: $before lists no formats" >&2; exit 2; }

# ---- the engine jobs: NAME EXTENSION OPTIONS... (one encoder each, or one step on top of one)
# Every encoder here writes the same bytes for the same input at one thread (checked by running
# this script with one program as both BEFORE and AFTER). Left out: none found so far.
engine_jobs=(
  "mpeg4_aac mp4 -vcodec mpeg4 -s 480x320 -b 1200000 -acodec libfaac -ab 80000 -ar 44100 -ac 2"
  "x264_aac mp4 -vcodec libx264 -s 640x480 -b 1500000 -acodec libfaac -ab 128000 -ar 48000 -ac 2"
  "xvid_mp3 avi -vcodec libxvid -s 640x480 -b 1000000 -acodec libmp3lame -ab 128000 -ar 44100 -ac 2"
  "wmv2_wma wmv -vcodec wmv2 -s 320x240 -b 800000 -acodec wmav2 -ab 64000 -ar 44100 -ac 2"
  "h263_amr 3gp -vcodec h263 -s 176x144 -b 200000 -r 15 -acodec libamr_nb -ab 12200 -ar 8000 -ac 1"
  "mpeg1_mp2 mpg -vcodec mpeg1video -s 352x240 -b 1150000 -r 30000/1001 -acodec mp2 -ab 224000 -ar 44100 -ac 2"
  "mpeg2_ac3 mpg -vcodec mpeg2video -s 720x480 -b 4000000 -aspect 16:9 -acodec ac3 -ab 192000 -ar 48000 -ac 2"
  "mjpeg_pcm avi -vcodec mjpeg -pix_fmt yuvj420p -s 320x240 -qscale 3 -acodec pcm_s16le"
  "crop_pad_vol mp4 -vcodec mpeg4 -croptop 8 -cropbottom 8 -padleft 16 -padright 16 -s 320x240 -b 600000 -acodec libfaac -ab 96000 -vol 384"
  "deinterlace mp4 -vcodec mpeg4 -deinterlace -s 320x240 -b 600000 -an"
  "cut_rate mp4 -ss 0.3 -t 0.8 -vcodec mpeg4 -r 12 -s 320x240 -acodec libfaac -ar 22050 -ac 1"
  "flac flac -vn -acodec flac"
  "mp3_lame mp3 -vn -acodec libmp3lame -ab 160000 -ar 44100 -ac 2"
)

# ---- the commands
# One line per command: SIDE <tab> KIND <tab> MODE <tab> NAME. KIND convert: NAME is the index of
# the format; engine: the index of the engine job. Both sides of a job are next to each other.
tasks="$scratch/tasks"
: > "$tasks"
for mode in 0 1; do
  for i in "${!formats[@]}"; do
    for side in before after; do printf '%s\tconvert\t%s\t%s\n' "$side" "$mode" "$i" >> "$tasks"; done
  done
  for i in "${!engine_jobs[@]}"; do
    for side in before after; do printf '%s\tengine\t%s\t%s\n' "$side" "$mode" "$i" >> "$tasks"; done
  done
done

run_task() {
  local side kind mode index program
  IFS=$'\t' read -r side kind mode index <<< "$1"
  if [ "$side" = before ]; then program=$SO_BEFORE; else program=$SO_AFTER; fi
  local root="$SO_SCRATCH/$side"
  mapfile -t formats < <(printf '%s' "$SO_FORMATS")
  mapfile -t engine_jobs < <(printf '%s' "$SO_ENGINE_JOBS")
  mapfile -t sources < <(printf '%s' "$SO_SOURCES")
  if [ "$kind" = convert ]; then
    local format=${formats[$index]}
    local slug
    slug=$(printf '%s' "$format" | tr -c 'A-Za-z0-9\n' '_' | sed 's/__*/_/g; s/_$//')
    local pipeline=off
    [ "$mode" = 1 ] && pipeline=on
    local out="$root/out/convert/pipeline-$mode/$slug"
    mkdir -p "$out" "$root/log/convert/pipeline-$mode" "$root/status/convert/pipeline-$mode/$slug"
    local f b
    for f in "${sources[@]}"; do
      b=${f##*/}
      "$program" convert -f "$format" -o "$out" --overwrite --threads 1 --pipeline "$pipeline" "$f" \
        >> "$root/log/convert/pipeline-$mode/$slug.log" 2>&1
      echo $? > "$root/status/convert/pipeline-$mode/$slug/${b%.*}"
    done
  else
    local job=${engine_jobs[$index]}
    local name ext options
    read -r name ext options <<< "$job"
    local out="$root/out/engine/pipeline-$mode/$name"
    mkdir -p "$out" "$root/log/engine/pipeline-$mode" "$root/status/engine/pipeline-$mode/$name"
    local f b
    for f in "${sources[@]}"; do
      b=${f##*/}
      # shellcheck disable=SC2086  # the options are words
      "$program" engine -i "$f" -pipeline "$mode" $options "$out/${b%.*}.$ext" \
        >> "$root/log/engine/pipeline-$mode/$name.log" 2>&1 < /dev/null
      echo $? > "$root/status/engine/pipeline-$mode/$name/${b%.*}"
    done
  fi
}
export -f run_task
export SO_BEFORE="$before" SO_AFTER="$after" SO_SCRATCH="$scratch"
SO_FORMATS=$(printf '%s\n' "${formats[@]}")
SO_ENGINE_JOBS=$(printf '%s\n' "${engine_jobs[@]}")
SO_SOURCES=$(printf '%s\n' "${sources[@]}")
export SO_FORMATS SO_ENGINE_JOBS SO_SOURCES
# The runs choose their schedule from the flags alone.
unset TESSIVANE_PIPELINE

echo "BEFORE:  $before"
echo "AFTER:   $after"
echo "corpus:  ${#sources[@]} files ($field${samples:+, $samples})"
echo "jobs:    ${#formats[@]} formats and ${#engine_jobs[@]} engine jobs, serial and pipelined, $jobs commands at once"
start=$(date +%s)
xargs -P "$jobs" -d '\n' -n 1 bash -c 'run_task "$1"' _ < "$tasks"
echo "converted in $(( $(date +%s) - start )) s"

# ---- the comparison
differences=0
compared=0
report() { echo "$1"; differences=$((differences + 1)); }

listed() {  # listed NAME LIST...: is NAME one of LIST?
  local name=$1 x
  shift
  for x in "$@"; do [ "$x" = "$name" ] && return 0; done
  return 1
}
for f in "${formats_after[@]}"; do listed "$f" "${formats[@]}" || report "format only in AFTER: $f"; done
for f in "${formats[@]}"; do listed "$f" "${formats_after[@]}" || report "format only in BEFORE: $f"; done

while IFS= read -r rel; do
  a="$scratch/before/$rel"
  b="$scratch/after/$rel"
  if [ ! -e "$a" ]; then
    report "only in AFTER: $rel"
  elif [ ! -e "$b" ]; then
    report "only in BEFORE: $rel"
  else
    compared=$((compared + 1))
    case "$rel" in
      status/*)
        if ! cmp -s "$a" "$b"; then report "exit status $(cat "$a") against $(cat "$b"): ${rel#status/}"; fi ;;
      *)
        if ! where=$(cmp "$a" "$b" 2>&1); then
          report "differs: ${rel#out/} (sizes $(stat -c %s "$a") and $(stat -c %s "$b"); ${where##*: })"
        fi ;;
    esac
  fi
done < <( { (cd "$scratch/before" && find out status -type f); (cd "$scratch/after" && find out status -type f); } \
          | LC_ALL=C sort -u)

outputs=$(cd "$scratch/before" && find out -type f | wc -l)
failed=$(cd "$scratch/before" && grep -L '^0$' -r status | wc -l)
echo "compared $compared files and statuses ($outputs outputs of BEFORE; $failed of its commands did not end with status 0)"
if [ "$differences" -eq 0 ]; then
  echo "total: 0 differences"
  exit 0
fi
echo "total: $differences differences"
exit 1
