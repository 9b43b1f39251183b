#!/usr/bin/env bash
# plan_costs.sh: what a plan costs per task, and a plan of real-shaped files run by a one-node
# Slurm against convert.
#
#   bench/plan_costs.sh [--cli PROGRAM] [--field DIR] [--files N] [--entries N] SCRATCH
#
# SCRATCH is a folder for the files, the plans and the outputs (made when missing, emptied when it
# holds a previous run of this script). The corpus: the generated field fixtures of the build's
# fixture cache (build/fixture-cache/field-*, the folder with the most files; --field DIR for
# another; have them all made with
#   build/bin/probe_tests --gtest_filter='FieldCorpus.EveryFileOpensAndDecodesCleanly'
# ) and the real samples of samples-cache/, repeated under new names until there are --files
# files (default 20).
#
# It measures, each the median of 5 runs:
#   - start-up: `tessivane-cli version` (the process, no libraries) and `run-plan` of an entry whose
#     output is there already (the process, the libraries, the plan's line, the read-back: the
#     whole cost of a task that has nothing to do);
#   - the plan: `tessivane-cli plan` of the corpus, per file (the probe of each source), and the
#     bytes per entry, for a format and for a preset (the preset is embedded in every entry);
#   - a plan of --entries entries (default 10000, the corpus's lines repeated): its size, and
#     run-plan of its last entry (skipped), which reads the plan up to its line;
# then runs the corpus's plan on a one-node Slurm (tests/cli/slurm-node.sh; skipped when Slurm is
# not installed) with `submit --slurm --wait`, compares every output byte for byte with convert's,
# submits again (everything skipped) and prints the times, and writes the per-job seconds of the
# results for bench/simulate_batch.py.
#
# Pin it like every measurement on a shared machine: taskset -c 0-9 bench/plan_costs.sh ...
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
cli=$here/build/bin/tessivane-cli
field=""
files=20
entries=10000
while (($#)); do
  case "$1" in
    --cli) cli=$2; shift 2 ;;
    --field) field=$2; shift 2 ;;
    --files) files=$2; shift 2 ;;
    --entries) entries=$2; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 0 ;;
    *) break ;;
  esac
done
scratch=${1:?usage: plan_costs.sh [options] SCRATCH}
mkdir -p "$scratch"
if [[ -n "$(ls -A "$scratch")" && ! -f "$scratch/.plan_costs" ]]; then
  echo "plan_costs.sh: $scratch is not empty and no folder of this script" >&2
  exit 2
fi
find "$scratch" -mindepth 1 -delete
touch "$scratch/.plan_costs"
scratch=$(cd "$scratch" && pwd)

if [[ -z "$field" ]]; then
  field=$(for d in "$here"/build/fixture-cache/field-*; do [[ -d "$d" ]] && echo "$(ls "$d" | wc -l) $d"; done |
            sort -n | tail -1 | cut -d' ' -f2-)
fi
corpus=()
for f in "$field"/* "$here"/samples-cache/*; do
  [[ -f "$f" && "$f" != *.txt && "$f" != *.part && "$f" != *camera_cut* ]] && corpus+=("$f")
done
((${#corpus[@]})) || { echo "plan_costs.sh: no corpus (see --field)" >&2; exit 2; }
mkdir -p "$scratch/in" "$scratch/out" "$scratch/convert" "$scratch/preset-out"
for ((i = 0; i < files; ++i)); do
  src=${corpus[i % ${#corpus[@]}]}
  name=$(basename "$src")
  ((i >= ${#corpus[@]})) && name="copy$((i / ${#corpus[@]}))-$name"
  cp "$src" "$scratch/in/$name"
done
format="iPhone (*.mp4)"

# The median wall time of 5 runs of a command, in seconds.
median() {
  local times=()
  for _ in 1 2 3 4 5; do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    e=$(date +%s.%N)
    times+=("$(echo "$e - $s" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

echo "corpus: $files files from $field and samples-cache"
printf 'start-up, tessivane-cli version:           %.3f s\n' "$(median "$cli" version)"

"$cli" plan -f "$format" --threads 1 -o "$scratch/out" "$scratch/in" >"$scratch/batch.plan" 2>/dev/null
plan_s=$(median sh -c "'$cli' plan -f '$format' --threads 1 -o '$scratch/out' '$scratch/in' >/dev/null")
printf 'plan, per file (probe and record):         %.3f s\n' "$(echo "$plan_s / $files" | bc -l)"
printf 'plan bytes per entry, format:              %d\n' $(($(wc -c <"$scratch/batch.plan") / files))
"$cli" plan --preset "HEVC MKV" -o "$scratch/preset-out" "$scratch/in" >"$scratch/preset.plan" 2>/dev/null
printf 'plan bytes per entry, preset:              %d\n' $(($(wc -c <"$scratch/preset.plan") / files))

# One entry done, then its skipped run again and again.
"$cli" run-plan "$scratch/batch.plan" --index 0 >/dev/null 2>&1
printf 'run-plan of a done entry (skipped):        %.3f s\n' "$(median "$cli" run-plan "$scratch/batch.plan" --index 0)"

# A large plan: the corpus's lines under new indices; its last entry points at entry 0's files.
python3 - "$scratch/batch.plan" "$scratch/large.plan" "$entries" <<'PY'
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
with open(sys.argv[2], "w") as out:
    n = int(sys.argv[3])
    for i in range(n):
        line = dict(lines[0] if i == n - 1 else lines[i % len(lines)])
        line["index"] = i
        out.write(json.dumps(line, separators=(",", ":")) + "\n")
PY
mkdir -p "$scratch/large.plan.results"
cp "$scratch/batch.plan.results/0.json" "$scratch/large.plan.results/$((entries - 1)).json"
sed -i "s/\"index\": 0/\"index\": $((entries - 1))/" "$scratch/large.plan.results/$((entries - 1)).json"
printf 'plan of %d entries:                     %.1f MB\n' "$entries" "$(echo "$(wc -c <"$scratch/large.plan") / 1000000" | bc -l)"
printf 'run-plan of its last entry (skipped):      %.3f s\n' \
  "$(median "$cli" run-plan "$scratch/large.plan" --index $((entries - 1)))"
collect_s=$(median "$cli" collect "$scratch/large.plan")
printf 'collect of it (1 result, the rest missing): %.3f s\n' "$collect_s"

# The same files with convert, one job at a time, each codec on one thread: the bytes to compare.
s=$(date +%s.%N)
"$cli" convert -f "$format" --threads 1 -o "$scratch/convert" "$scratch/in" >/dev/null 2>&1
e=$(date +%s.%N)
printf 'convert of the corpus, -j 1:               %.2f s\n' "$(echo "$e - $s" | bc -l)"

node="$scratch/slurm"
if ! "$here/tests/cli/slurm-node.sh" start "$node" 2>"$scratch/slurm.err"; then
  echo "one-node Slurm: not run ($(cat "$scratch/slurm.err"))"
  exit 0
fi
trap '"$here/tests/cli/slurm-node.sh" stop "$node"' EXIT
export SLURM_CONF=$node/slurm.conf
rm -rf "$scratch/batch.plan.results" "$scratch/out"/*
s=$(date +%s.%N)
"$cli" submit --slurm "$scratch/batch.plan" --cpus-per-task 2 --wait >"$scratch/submit.out" 2>"$scratch/submit.err" || true
e=$(date +%s.%N)
printf 'one-node Slurm, submit --wait, %d tasks: %.2f s (%s)\n' "$files" "$(echo "$e - $s" | bc -l)" "$(tail -1 "$scratch/submit.err")"
same=0 differ=0
for f in "$scratch/convert"/*; do
  if cmp -s "$f" "$scratch/out/$(basename "$f")"; then same=$((same + 1)); else differ=$((differ + 1)); echo "  differs: $(basename "$f")"; fi
done
echo "outputs the same bytes as convert's: $same, different: $differ"
s=$(date +%s.%N)
"$cli" submit --slurm "$scratch/batch.plan" --wait >/dev/null 2>"$scratch/again.err" || true
e=$(date +%s.%N)
skipped=$(grep -l '"skipped": true' "$scratch/batch.plan.results"/*.json | wc -l)
printf 'submitted again: %.2f s, %d of %d entries skipped\n' "$(echo "$e - $s" | bc -l)" "$skipped" "$files"
# The first run's job times are gone with the second; the corpus is run once more for them.
rm -rf "$scratch/batch.plan.results" "$scratch/out"/*
"$cli" submit --slurm "$scratch/batch.plan" --cpus-per-task 2 --wait >/dev/null 2>&1 || true
python3 - "$scratch/batch.plan" >"$scratch/job-seconds.tsv" <<'PY'
import json, sys
plan = sys.argv[1]
for line in open(plan):
    if not line.strip():
        continue
    e = json.loads(line)
    r = json.load(open(f"{plan}.results/{e['index']}.json"))
    print(f"{e['job']['facts']['duration_us'] / 1e6:.3f}\t{r['seconds']:.3f}")
PY
echo "per-job times (media seconds, wall seconds): $scratch/job-seconds.tsv (bench/simulate_batch.py reads it)"
