#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (-fsanitize=fuzzer,address,undefined) into build-fuzz/,
# makes their seed corpus with the fixture generator, replays the kept regression cases and runs
# each target for SECONDS seconds (default 60). Exits non-zero on any finding (crash, undefined
# behaviour, leak, timeout, out-of-memory); the input behind it is left in build-fuzz/findings/.
#
#   tests/fuzz/run-fuzz.sh [SECONDS] [TARGET...]     TARGET: probe, convert (default: both)
#
# A longer run: tests/fuzz/run-fuzz.sh 3600. The corpus grows in build-fuzz/corpus/TARGET and is
# kept between runs. FUZZ_JOBS=N runs N fuzzing processes per target at once (libFuzzer's fork mode).
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(probe convert)

scripts/install-deps.sh --fuzz
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSIVANE_FUZZ=ON -DTESSIVANE_BUILD_GUI=OFF >/dev/null
cmake --build "$build" --target fuzz_seeds $(printf 'fuzz_%s ' "${targets[@]}")

# LeakSanitizer of this toolchain stumbles over the dynamic TLS of dlopen'ed libraries (see
# .ci/run); leaks are still checked.
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

seeds="$build/seeds"
if [[ ! -d "$seeds/probe" || ! -d "$seeds/convert" ]]; then
  rm -rf "$seeds"
  "$build/bin/fuzz_seeds" "$seeds"
fi

status=0
passed=0
failed=0
for target in "${targets[@]}"; do
  before_status=$status
  status=0
  binary="$build/bin/fuzz_$target"
  corpus="$build/corpus/$target"
  findings="$build/findings"
  mkdir -p "$corpus" "$findings"
  regressions=(tests/fuzz/regressions/"$target"/*)
  if [[ -e "${regressions[0]}" ]]; then
    echo "== fuzz_$target: ${#regressions[@]} regression cases"
    "$binary" -timeout=30 -rss_limit_mb=2048 "${regressions[@]}" || status=1
  fi
  echo "== fuzz_$target: ${seconds} s"
  before=$(ls "$findings" | grep -c "^$target-" || true)
  # In fork mode (FUZZ_JOBS) libFuzzer goes on after a timeout or an out-of-memory input; every
  # input it keeps in the findings folder counts all the same.
  "$binary" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 \
    -dict=tests/fuzz/containers.dict -artifact_prefix="$findings/$target-" \
    ${FUZZ_JOBS:+-fork=$FUZZ_JOBS} "$corpus" "$seeds/$target" || status=1
  after=$(ls "$findings" | grep -c "^$target-" || true)
  if ((after > before)); then
    echo "fuzz_$target: $((after - before)) new finding(s) in $findings" >&2
    status=1
  fi
  if ((status)); then failed=$((failed + 1)); else passed=$((passed + 1)); fi
  status=$((before_status | status))
done
echo "fuzz: $passed passed, $failed failed"
exit $status
