#!/usr/bin/env bash
# Installs what the builds need, builds the benchmarks (bench preset) and the Windows timing
# program and runner (win32 preset), runs every benchmark once, prints the figures, and writes
# docs/BENCHMARKS.md from that run: the machine, the commands, each figure and its ratio
# against its goal.
# Usage: scripts/bench.sh [REPETITIONS] [MIN_TIME_SECONDS]   (defaults 9 and 0.2)
set -euo pipefail
usage="usage: scripts/bench.sh [REPETITIONS] [MIN_TIME_SECONDS]"
# shellcheck source-path=SCRIPTDIR source=lib/arguments.sh
. "$(dirname "$0")/lib/arguments.sh"
answer_help "$@" <<'HELP'
  REPETITIONS       how often each host benchmark runs, a whole number from 1 (default 9; with 1
                    the figures are single runs and their spread is not known)
  MIN_TIME_SECONDS  the least time of each repetition, a decimal number above 0 (default 0.2)
  writes docs/BENCHMARKS.md from the run
HELP
[ $# -le 2 ] || refuse "too many arguments"
reps="${1:-9}"
min_time="${2:-0.2}"
# Checked before anything is built: Google Benchmark reads a malformed number as 0 or stops
# half-way.
[[ $reps =~ ^[1-9][0-9]{0,3}$ ]] || refuse "REPETITIONS must be a whole number from 1 to 9999, not '$reps'"
if ! [[ $min_time =~ ^[0-9]{1,4}(\.[0-9]{1,6})?$ ]] || ! [[ $min_time =~ [1-9] ]]; then
  refuse "MIN_TIME_SECONDS must be a decimal number of seconds above 0, such as 0.2, not '$min_time'"
fi
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "=== build: bench preset (host) and bench_qor, gandrel-runner (win32 preset)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs" >/dev/null
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target bench_qor gandrel-runner >/dev/null

bin=build/bench/bin
out=build/bench/results
rm -rf "$out"
mkdir -p "$out"

bash bench/run_host.sh "$bin" "$out" "$reps" "$min_time"

# Under Wine, in a prefix of its own: the program rewrites the provider entry and
# "DisplayVersion", which must meet neither the tests' registry nor the demo's.
export WINEPREFIX="$PWD/build/win32/bench-wineprefix"
qor=(env GANDREL_WINE_BUILD_DIR="$PWD/build/win32" cmake/wine-run.sh build/win32/bin/bench_qor.exe --calls 200 --rounds 41)
qor_shown="WINEPREFIX=build/win32/bench-wineprefix cmake/wine-run.sh build/win32/bin/bench_qor.exe --calls 200 --rounds 41"
echo "=== qor (Wine)"
"${qor[@]}" | tee "$out/qor.json"

# The device calls of gandrel-sim --windows, counted and timed at its device server, in the
# same prefix.
trips=(python3 bench/win32/round_trips.py --sim "$bin/gandrel-sim" --dlls build/win32/bin --keys 100 --repeat 20
       --out "$out/round_trips.json")
trips_shown="WINEPREFIX=build/win32/bench-wineprefix ${trips[*]}"
echo "=== round trips under gandrel-sim --windows (Wine)"
"${trips[@]}"

version_of() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo "?"; }
source_rev=$(git rev-parse --short HEAD 2>/dev/null || echo "?")
if [ -n "$(git status --porcelain -- . ':(exclude)docs/BENCHMARKS.md' 2>/dev/null)" ]; then source_rev="$source_rev with uncommitted changes"; fi
caches=$(lscpu 2>/dev/null | awk -F: '/^L1d|^L1i|^L2|^L3/ {gsub(/^ +/, "", $2); printf "%s%s %s", sep, $1, $2; sep=", "}')
{
  printf 'date\t%s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')"
  printf 'source\t%s\n' "$source_rev"
  printf 'cpu\t%s\n' "$(lscpu 2>/dev/null | awk -F: '/^Model name/ {gsub(/^ +/, "", $2); print $2; exit}')"
  printf 'cpus\t%s\n' "$(nproc)"
  printf 'caches\t%s\n' "${caches:-?}"
  printf 'os\t%s\n' "$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-?}")"
  printf 'kernel\t%s\n' "$(uname -r)"
  printf 'cxx\t%s\n' "$(g++ --version | head -n 1)"
  printf 'mingw\t%s\n' "$(i686-w64-mingw32-g++-posix --version | head -n 1)"
  printf 'benchmark\t%s\n' "$(version_of libbenchmark-dev)"
  printf 'openssl\t%s\n' "$(version_of libssl-dev)"
  printf 'wine\t%s\n' "$(wine --version 2>/dev/null || echo "?")"
  printf 'repetitions\t%s\n' "$reps"
  printf 'min_time\t%s\n' "$min_time"
} >"$out/machine.txt"
{
  echo "scripts/bench.sh $reps $min_time, which runs:"
  echo "bash scripts/install-deps.sh"
  echo "cmake --preset bench && cmake --build --preset bench"
  echo "cmake --preset win32 && cmake --build --preset win32 --target bench_qor gandrel-runner"
  cat "$out/host-commands.txt"
  echo "$qor_shown"
  echo "$trips_shown"
  echo "$bin/bench-report --dir $out --out docs/BENCHMARKS.md"
} >"$out/commands.txt"

echo "=== docs/BENCHMARKS.md"
"$bin/bench-report" --dir "$out" --out docs/BENCHMARKS.md
