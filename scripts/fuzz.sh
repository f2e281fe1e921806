#!/usr/bin/env bash
# Runs every libFuzzer target for the given number of seconds (default 60), all at once, each
# on its own working copy of its seed corpus. Prints, per target, the executions and the
# findings (inputs that crashed, leaked or hung); findings are kept under build/fuzz/findings.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

bin=build/fuzz/bin
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for f in "$bin"/fuzz_*; do targets+=("$(basename "$f")"); done
fi
pids=()
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  work="build/fuzz/corpus/$name"
  findings="build/fuzz/findings/$name"
  mkdir -p "$work" "$findings"
  cp -n tests/fuzz/corpus/"$name"/* "$work"/ 2>/dev/null || true
  "$bin/$t" "$work" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/" >"build/fuzz/$name.log" 2>&1 &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p" || true; done

printf '%-24s %14s %9s\n' target executions findings
total_findings=0
for t in "${targets[@]}"; do
  name="${t#fuzz_}"
  execs=$(grep -E '^stat::number_of_executed_units' "build/fuzz/$name.log" | awk '{print $2}' | tail -n 1)
  found=$(find "build/fuzz/findings/$name" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  total_findings=$((total_findings + found))
  printf '%-24s %14s %9s\n' "$name" "${execs:-?}" "$found"
done
[ "$total_findings" -eq 0 ]
