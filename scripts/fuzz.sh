#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds (default 60), all at once, each
# on its own working copy of its seed corpus. Prints, per target, the executions, the rate, the
# size of its working corpus and the findings of this run (inputs that crashed, leaked, ran out of
# memory or hung); findings are kept under <build>/findings/<target>, the run's logs beside them.
# Exits non-zero when any target found something or did not report its executions.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
#   FUZZ_BUILD_DIR  build directory (default build/fuzz, the fuzz preset's)
set -euo pipefail
usage="usage: scripts/fuzz.sh [SECONDS] [TARGET...]"
# shellcheck source-path=SCRIPTDIR source=lib/arguments.sh
. "$(dirname "$0")/lib/arguments.sh"
cd "$(dirname "$0")/.."
known=()
for f in tests/fuzz/fuzz_*.cpp; do
  f=$(basename "$f" .cpp)
  known+=("${f#fuzz_}")
done
answer_help "$@" <<HELP
  SECONDS  how long each target runs, a whole number from 1 (default 60)
  TARGET   one of: ${known[*]} (default all)
  FUZZ_BUILD_DIR  build directory (default build/fuzz, the fuzz preset's)
HELP
seconds="${1:-60}"
shift || true
# A whole number of seconds, checked before anything is built: libFuzzer reads anything else as 0,
# which runs for ever.
case "$seconds" in
  ''|*[!0-9]*|0*) echo "fuzz.sh: SECONDS must be a whole number of seconds from 1, not '$seconds'" >&2; exit 2 ;;
esac
# The targets are the sources' (the build makes one of each): an unknown name is refused before
# anything is built or made.
for t in "$@"; do
  name="${t#fuzz_}"
  found=0
  for k in "${known[@]}"; do [ "$k" != "$name" ] || found=1; done
  [ "$found" -eq 1 ] || refuse "no fuzz target '$t'; the targets are: ${known[*]}"
done
build="${FUZZ_BUILD_DIR:-build/fuzz}"
bash scripts/install-deps.sh
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

bin="$build/bin"
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=("${known[@]}")
pids=()
for t in "${targets[@]}"; do
  t="fuzz_${t#fuzz_}"
  name="${t#fuzz_}"
  work="$build/corpus/$name"
  findings="$build/findings/$name"
  rm -rf "$findings"
  mkdir -p "$work" "$findings"
  # The inputs, not the outcomes the replay checks them against.
  find tests/fuzz/corpus/"$name" -maxdepth 1 -type f ! -name '*.expected' -exec cp -n {} "$work"/ \; 2>/dev/null || true
  "$bin/$t" "$work" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" >"$build/$name.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

printf '%-20s %8s %14s %9s %8s %9s\n' target seconds executions exec/s corpus findings
total_findings=0
status=0
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  log="$build/$name.log"
  execs=$(grep -E '^stat::number_of_executed_units' "$log" | awk '{print $2}' | tail -n 1)
  rate=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}' | tail -n 1)
  units=$(find "$build/corpus/$name" -type f | wc -l)
  found=$(find "$build/findings/$name" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  total_findings=$((total_findings + found))
  [ -n "$execs" ] || status=1
  printf '%-20s %8s %14s %9s %8s %9s\n' "$name" "$seconds" "${execs:-?}" "${rate:-?}" "$units" "$found"
done
[ "$total_findings" -eq 0 ] || status=1
exit $status
