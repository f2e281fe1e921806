#!/usr/bin/env bash
# Runs the host benchmark programs as scripts/bench.sh does: each one's output shown and kept
# under OUT_DIR as NAME.txt, its figures as NAME.json, and the commands run, one a line, in
# OUT_DIR/host-commands.txt.
#   run_host.sh BIN_DIR OUT_DIR REPETITIONS MIN_TIME [--small]
# --small gives bench_scenario small inputs (scenarios of at most 256 KiB, a long run of 40
# calls): a run that shows the programs and their report work, whose scenario figures say little.
set -euo pipefail
bin=$1
out=$2
reps=$3
min_time=$4
scenario_size=()
if [ "${5:-}" = --small ]; then scenario_size=(--largest_scenario_kib=256 --long_run_calls=40); fi

gb_flags=(--benchmark_repetitions="$reps" --benchmark_min_time="$min_time"
          --benchmark_enable_random_interleaving=true --benchmark_out_format=json)
# Aggregates only where there are repetitions to aggregate: with one, Google Benchmark would
# drop the run that the fitted complexity is reported with.
[ "$reps" -eq 1 ] || gb_flags+=(--benchmark_report_aggregates_only=true)
: >"$out/host-commands.txt"
run() {  # NAME then the command
  local name="$1"; shift
  echo "$*" >>"$out/host-commands.txt"
  echo "=== $name"
  "$@" | tee "$out/$name.txt"
}
run crypto "$bin/bench_crypto" "${gb_flags[@]}" --benchmark_out="$out/crypto.json"
run exchange "$bin/bench_exchange" "${gb_flags[@]}" --benchmark_out="$out/exchange.json"
run probe "$bin/bench_probe" "${gb_flags[@]}" --benchmark_out="$out/probe.json"
run scenario "$bin/bench_scenario" "${scenario_size[@]}" "${gb_flags[@]}" --benchmark_out="$out/scenario.json"
