#!/usr/bin/env bash
# bench-report from a short run: the host benchmarks run as scripts/bench.sh runs them
# (bench/run_host.sh), two repetitions of a moment each and small scenarios, then bench-report
# writes the document. Checks that it is written whole, that its figures are the run's, that a
# goal the small inputs cannot judge says so, and that a run in which a benchmark stopped with an
# error is refused, naming it, with nothing written.
# bench_qor.exe and gandrel-sim --windows run under Wine only: their outputs are fixtures
# (report_test_qor.json, report_test_round_trips.json, from short runs of them).
#   report_test.sh SOURCE_DIR BIN_DIR WORK_DIR
set -uo pipefail
src=$1
bin=$2
work=$3
# shellcheck source-path=SCRIPTDIR source=../tests/support/checks.sh
. "$src/tests/support/checks.sh"

out=$work/results
fresh_work "$out"
bash "$src/bench/run_host.sh" "$bin" "$out" 2 0.001 --small >"$work/run.log" 2>&1 ||
  { cat "$work/run.log"; echo "FAILED: bench/run_host.sh"; exit 1; }
cp "$src/bench/report_test_qor.json" "$out/qor.json"
cp "$src/bench/report_test_round_trips.json" "$out/round_trips.json"
printf 'date\t%s\nsource\ttest\nrepetitions\t2\nmin_time\t0.001\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" >"$out/machine.txt"
{ echo "a short run:"; cat "$out/host-commands.txt"; } >"$out/commands.txt"

doc=$work/BENCHMARKS.md
"$bin/bench-report" --dir "$out" --out "$doc" >"$work/report.log" 2>&1
status=$?
cat "$work/report.log"
[ "$status" -eq 0 ] || fail "bench-report: exit code $status"
[ -s "$doc" ] || { fail "no $doc"; exit 1; }
for heading in "# Benchmarks" "## Goals" "## Machine" "## Commands" "## DES" "## RC4" "## Hex codec" "## One exchange" \
  "## The key check" "### HID keys, plain channel" "### Mass-storage keys, plain channel" "### HID keys, secure channel" \
  "## gandrel-sim: reading scenarios, and a long run's heap" "## QOR_Gandrel under Wine" \
  "## Device calls under \`gandrel-sim --windows\`"; do
  grep -qxF -- "$heading" "$doc" || fail "no heading '$heading'"
done
grep -qF "the median of 2 repetitions" "$doc" || fail "the repetitions are not the run's"
while read -r c; do
  grep -qxF -- "$c" "$doc" || fail "the command '$c' is not listed"
done <"$out/host-commands.txt"
# Each goal a row with its verdict: 16 goals.
[ "$(grep -cE '^\| .* \| (met|\*\*missed\*\*|not judged) \|$' "$doc")" -ge 16 ] || fail "goals: $(grep -c '^| ' "$doc") rows"

# Figures from the run's own files.
expect=$(python3 - "$out" <<'PY'
import json, sys
d = sys.argv[1]
def median(f, name):
    for b in json.load(open(f"{d}/{f}"))["benchmarks"]:
        if b.get("run_name") == name and b.get("aggregate_name") == "median":
            return b
    raise SystemExit(f"no median of {name} in {f}")
print("| HexToBytes/4KiB at 1 GB/s or more | %.2f GB/s |" % (median("crypto.json", "HexToBytes/4KiB")["bytes_per_second"] / 1e9))
b = median("probe.json", "CheckKeyExist/hid/keys:8")
assert b["time_unit"] == "us", b["time_unit"]
print("| 8 | %.1f |" % b["real_time"])
b = median("scenario.json", "BM_ReadEmptyObjects/KiB:256/iterations:2")
print("| 256 KiB of `{}`, read | %.0f | %.0f |" % (b["objects"], b["real_time"]))
PY
) || fail "reading the run's JSON: $expect"
while IFS= read -r line; do
  grep -qF -- "$line" "$doc" || fail "the figure '$line' is not in the document"
done <<<"$expect"
grep -qF "| Gandrel | 61.3 | 103.4 | 0.555 |" "$doc" || fail "bench_qor's figures: $(grep '^| Gandrel' "$doc")"
grep -qF "| a HID key of the provider, listed and probed | 19 | 19 | CloseHandle 2, CreateFileA 2," "$doc" ||
  fail "the round trips of a HID key: $(grep 'a HID key of the provider' "$doc")"
grep -qF "| Round trips under --windows at most 9 a call with nothing attached, 6 a listed device, 19 a HID key and 13 a mass-storage key | 9, 6, 19 and 13 | met |" "$doc" ||
  fail "the round-trip goal: $(grep 'Round trips under --windows' "$doc")"
grep -qE "^\| A round trip under --windows at most 30 us .* \| not measured: 132 round trips are too few to tell \(10000 are\) \| not judged \|$" "$doc" ||
  fail "the round-trip time goal: $(grep 'A round trip under --windows' "$doc")"
grep -qF "| A 16 MiB scenario read or refused in seconds: at most 2 s | not measured: the largest scenario of this run is 256 KiB | not judged |" "$doc" ||
  fail "the 16 MiB goal: $(grep '16 MiB scenario read' "$doc")"
grep -qF "| A long run's heap flat as gandrel-sim keeps the histories: under 1 byte a call of growth | not measured: 40 calls are too few to tell (1000 are) | not judged |" "$doc" ||
  fail "the heap goal: $(grep "long run's heap flat" "$doc")"
grep -qF "| Reading a scenario linear: the time a MiB at 256 KiB at most 1.5x that at 16 KiB |" "$doc" ||
  fail "the linear goal: $(grep 'Reading a scenario linear' "$doc")"

# One repetition: no aggregates, each run its own figure, no spread; the scenario read of the
# largest size is there although its family's fitted complexity is reported with it.
one=$work/one
mkdir -p "$one"
bash "$src/bench/run_host.sh" "$bin" "$one" 1 0.001 --small >"$work/run-one.log" 2>&1 ||
  { cat "$work/run-one.log"; fail "bench/run_host.sh with one repetition"; }
cp "$out/qor.json" "$out/round_trips.json" "$out/commands.txt" "$one/"
sed 's/^repetitions\t2$/repetitions\t1/' "$out/machine.txt" >"$one/machine.txt"
"$bin/bench-report" --dir "$one" --out "$work/one.md" >"$work/report-one.log" 2>&1 ||
  fail "bench-report of one repetition: $(cat "$work/report-one.log")"
grep -qF "one run of each benchmark, of at least 0.001 s" "$work/one.md" || fail "one repetition: not said"
grep -qE '^\| 256 KiB of `\{\}`, read \| [0-9]+ \| [0-9]+ \| [0-9.]+ \| n/a \|$' "$work/one.md" ||
  fail "one repetition: the largest read: $(grep 'KiB of' "$work/one.md")"

# A benchmark that stopped with an error: refused by name, nothing written.
python3 - "$out/probe.json" "$work/errored.json" <<'PY'
import json, sys
j = json.load(open(sys.argv[1]))
b = next(b for b in j["benchmarks"] if b.get("run_name") == "CheckKeyExist/mass_storage/keys:64")
b.update(error_occurred=True, error_message="key 3 received 351 commands in 90 calls, not 4 a call")
json.dump(j, open(sys.argv[2], "w"))
PY
mkdir -p "$work/errored"
cp "$out"/* "$work/errored/"
cp "$work/errored.json" "$work/errored/probe.json"
"$bin/bench-report" --dir "$work/errored" --out "$work/errored.md" >"$work/errored.log" 2>&1
status=$?
[ "$status" -eq 1 ] || fail "a run with an error: exit code $status, expected 1"
grep -qF "probe.json: CheckKeyExist/mass_storage/keys:64 failed: key 3 received 351 commands" "$work/errored.log" ||
  fail "a run with an error: $(cat "$work/errored.log")"
[ ! -e "$work/errored.md" ] || fail "a run with an error wrote a document"

finish "bench-report from a short run"
