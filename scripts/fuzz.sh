#!/usr/bin/env bash
# fuzz.sh BUILD_DIR [SECONDS]: runs every libFuzzer program of BUILD_DIR/fuzz
# (a clang build with ZEL_FUZZ) for SECONDS each (60 by default), as many
# at once as there are cores.
#
# Each harness starts from its seeds, written afresh, and from its corpus in
# BUILD_DIR/fuzz-corpus/<harness>, which keeps what earlier runs found
# between runs on the same checkout (a clean checkout starts from the seeds
# alone). A crash, leak or time-out is kept in BUILD_DIR/fuzz-crashes,
# printed in hex, and fails the run.
set -uo pipefail
build=${1:?usage: fuzz.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
build=$(cd "$build" && pwd)
crashes=$build/fuzz-crashes
logs=$build/fuzz-logs
# The findings of this run only; the corpus stays.
rm -rf "$crashes" "$logs"
mkdir -p "$build/fuzz-corpus" "$build/fuzz-seeds" "$crashes" "$logs"

harnesses=()
for p in "$build"/fuzz/fuzz_*; do
  name=${p##*/fuzz_}
  [[ -x $p && $name != *_corpus ]] && harnesses+=("$name")
done
if [[ ${#harnesses[@]} -eq 0 ]]; then
  echo "fuzz.sh: no libFuzzer programs in $build/fuzz (build with: scripts/build.sh clang)" >&2
  exit 1
fi

# One harness: its seeds, then libFuzzer on the kept corpus and the seeds.
# The exit status is libFuzzer's.
run_one() {
  local name=$1 build=$2 seconds=$3
  local prog=$build/fuzz/fuzz_$name corpus=$build/fuzz-corpus/$name seeds=$build/fuzz-seeds/$name
  local log=$build/fuzz-logs/$name.log
  # An input that takes two minutes is a finding, under load or not.
  local args=(-max_total_time="$seconds" -timeout=120 -print_final_stats=1
              -artifact_prefix="$build/fuzz-crashes/$name-")
  local maxlen
  maxlen=$(cat "$build/fuzz/fuzz_$name.max_len" 2>/dev/null || true)
  [[ -n $maxlen ]] && args+=(-max_len="$maxlen")
  rm -rf "$seeds"
  mkdir -p "$corpus"
  "$build/fuzz/fuzz_${name}_corpus" --write-seeds "$seeds" >/dev/null || return 1
  # The program's own sanitizer settings: leaks are findings too.
  ASAN_OPTIONS=${FUZZ_ASAN_OPTIONS:-detect_leaks=1} \
    "$prog" "${args[@]}" "$corpus" "$seeds" >"$log" 2>&1
}
export -f run_one

start=$SECONDS
failed=()
jobs=$(nproc)
echo "fuzz.sh: ${#harnesses[@]} harnesses, $seconds s each, $jobs at a time"
# Each line of the loop's output: name and status.
while read -r name status; do
  units=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$')
  size=$(find "$build/fuzz-corpus/$name" -type f | wc -l)
  if [[ $status -eq 0 ]]; then
    echo "fuzz.sh: $name: ${units:-?} runs, corpus of $size"
  else
    echo "fuzz.sh: $name FAILED (status $status); the end of its log:"
    tail -40 "$logs/$name.log" | sed 's/^/  /'
    failed+=("$name")
  fi
done < <(printf '%s\n' "${harnesses[@]}" |
         xargs -P "$jobs" -I{} bash -c 'run_one "$1" "$2" "$3"; echo "$1 $?"' _ {} "$build" "$seconds")

for f in "$crashes"/*; do
  [[ -f $f ]] || continue
  echo "fuzz.sh: input kept in $f ($(stat -c %s "$f") bytes):"
  od -An -tx1 -v "$f" | head -64 | sed 's/^/  /'
done
echo "fuzz.sh: took $((SECONDS - start)) s"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
